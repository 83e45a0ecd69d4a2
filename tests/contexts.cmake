# Many contexts from one factory: a thousand open at once on one thread, and
# eight threads sharing the factory (also run under ThreadSanitizer).
vendrel_db_test(contexts_test contexts_test.cc LIBS vendrel_mongo)
vendrel_db_test(threads_test threads_test.cc LIBS vendrel_mongo)

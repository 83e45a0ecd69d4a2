vendrel_unit_test(uuid_test uuid_test.cc LIBS vendrel_utils)

# What comes from outside the program's control: texts that reach the log,
# closed standard streams and stop signals, on their own and through the
# built loader.
vendrel_unit_test(log_test log_test.cc LIBS vendrel_utils)
vendrel_db_test(loader_outside_test loader_outside_test.cc LIBS vendrel_version)

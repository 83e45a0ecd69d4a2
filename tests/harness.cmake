# The test harness itself: child processes, and the test database servers.
vendrel_unit_test(process_test support/process_test.cc)
vendrel_db_test(server_test server_test.cc)

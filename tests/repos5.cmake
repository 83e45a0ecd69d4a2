# The repositories against the test databases.
vendrel_db_test(subject_repo_test subject_repo_test.cc LIBS vendrel_mongo)
vendrel_db_test(check_result_repo_test check_result_repo_test.cc LIBS vendrel_mongo)
vendrel_db_test(check_state_repo_test check_state_repo_test.cc LIBS vendrel_mongo)
vendrel_db_test(period_repo_test period_repo_test.cc LIBS vendrel_mongo)

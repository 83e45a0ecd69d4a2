# The connection, the application context and the check and alert
# repositories, against the test databases (and the scripted wire peer in
# tests/peers/ where a server must fail on cue).
vendrel_db_test(connection_test connection_test.cc LIBS vendrel_mongo nlohmann_json::nlohmann_json)
vendrel_db_test(check_repo_test check_repo_test.cc LIBS vendrel_mongo)
vendrel_db_test(alert_repo_test alert_repo_test.cc LIBS vendrel_mongo)

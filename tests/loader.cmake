# The loader program end to end, against the test databases and the scripted
# wire peer in tests/peers/.
vendrel_db_test(loader_test loader_test.cc LIBS vendrel_version nlohmann_json::nlohmann_json)

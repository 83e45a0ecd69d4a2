vendrel_unit_test(config_test config_test.cc LIBS vendrel_config nlohmann_json::nlohmann_json)

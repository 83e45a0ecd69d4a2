# Faults from outside: hostile configuration files, a database that comes
# up late, connections cut in the middle of a run.
vendrel_unit_test(config_fault_test config_fault_test.cc LIBS vendrel_config)
vendrel_db_test(fault_test fault_test.cc LIBS vendrel_version nlohmann_json::nlohmann_json)

# Deployment shapes the test databases cannot take: a replica set and a
# sharded cluster's router, staged by the scripted peers in tests/peers/.
# They need no test database, only the loader and Python's mockupdb.
vendrel_unit_test(deployment_test deployment_test.cc
  LIBS vendrel_mongo vendrel_version nlohmann_json::nlohmann_json)
set_tests_properties(deployment_test PROPERTIES LABELS peer)

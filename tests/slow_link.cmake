# A slow link between the loader and the test databases, staged by the relay
# in tests/support/.
vendrel_db_test(slow_link_test slow_link_test.cc LIBS nlohmann_json::nlohmann_json)

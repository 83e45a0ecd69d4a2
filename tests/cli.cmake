# The loader's command line: the parser on its own, and the built program,
# whose runs go on to the test database.
vendrel_db_test(cli_test cli_test.cc LIBS vendrel_loader_cli vendrel_version)

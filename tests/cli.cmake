vendrel_unit_test(cli_test cli_test.cc LIBS vendrel_loader_cli vendrel_version)
target_compile_definitions(cli_test PRIVATE
  VENDREL_LOADER_BINARY="$<TARGET_FILE:sample-loader>")
add_dependencies(cli_test sample-loader)

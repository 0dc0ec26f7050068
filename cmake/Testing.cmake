# csp_add_test(<name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>]
#              [OWN_STATICS])
# A GoogleTest executable whose every test case runs in a process of its own
# (gtest_discover_tests), with a fresh registry, token store, temporary
# folder and current folder made by the shared test main.
function(csp_add_test name)
  cmake_parse_arguments(T "OWN_STATICS" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  set(libs ${T_LIBS})
  # OWN_STATICS: the test defines the module's static objects itself, to
  # build them in an order of its own.
  if(csp_core IN_LIST libs AND NOT T_OWN_STATICS)
    list(APPEND libs csp_test_statics)
  endif()
  target_link_libraries(${name} PRIVATE csp_test_main ${libs})
  target_compile_definitions(${name} PRIVATE CSP_BIN_DIR="${CSP_BIN_DIR}"
                                             CSP_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  # The discovered tests' properties pass through a generated script that
  # splits lists, so the labels become one comma-joined label; `ctest -L`
  # takes a regular expression and still finds each of them.
  set(properties TIMEOUT 120)
  if(T_LABELS)
    string(REPLACE ";" "," labels "${T_LABELS}")
    list(APPEND properties LABELS ${labels})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()

# tz_module(<target> DIR <dir> [DEPS <targets...>] [PCH])
# One static library per source folder: every .cpp/.h directly in <dir>. Its public include path is that folder
# alone, so a header is reachable only through the libraries a target links: a back-include does not compile.
function(tz_module target)
  cmake_parse_arguments(M "PCH" "DIR" "DEPS" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS
       "${CMAKE_SOURCE_DIR}/${M_DIR}/*.cpp" "${CMAKE_SOURCE_DIR}/${M_DIR}/*.c"
       "${CMAKE_SOURCE_DIR}/${M_DIR}/*.h" "${CMAKE_SOURCE_DIR}/${M_DIR}/*.qrc")
  list(FILTER _src EXCLUDE REGEX "/main\\.cpp$")
  set(_has_cpp FALSE)
  foreach(f IN LISTS _src)
    if(f MATCHES "\\.(cpp|c)$")
      set(_has_cpp TRUE)
    endif()
  endforeach()
  if(_has_cpp)
    add_library(${target} STATIC ${_src})
    target_include_directories(${target} PUBLIC "${CMAKE_SOURCE_DIR}/${M_DIR}")
    target_link_libraries(${target} PUBLIC ${M_DEPS} Qt6::Core Threads::Threads)
    if(M_PCH)
      target_precompile_headers(${target} PRIVATE "${CMAKE_SOURCE_DIR}/cmake/tz_pch.h")
    endif()
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE "${CMAKE_SOURCE_DIR}/${M_DIR}")
    target_link_libraries(${target} INTERFACE ${M_DEPS} Qt6::Core Threads::Threads)
  endif()
endfunction()

# tz_tests(<module-target> DIR <tests/dir> [NAME <name>] [LIBS <extra>] [QPA <platform>] [PROPERTIES <ctest props>])
# One GoogleTest executable per test folder; each TEST becomes a ctest entry. Widgets draw on Qt's offscreen
# platform; QPA gives other platform options (a screen of a given size, say). The executable is <name>_tests,
# <module-target>_tests without a NAME. ONE_PROCESS: the whole executable is one ctest entry of its name, for
# folders of fast tests that share no state, whose start-up would cost more than the tests.
function(tz_tests target)
  cmake_parse_arguments(T "ONE_PROCESS" "DIR;QPA;NAME" "LIBS;PROPERTIES" ${ARGN})
  if(NOT T_QPA)
    set(T_QPA offscreen)
  endif()
  file(GLOB _src CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${T_DIR}/*.cpp" "${CMAKE_SOURCE_DIR}/${T_DIR}/*.h")
  if(NOT _src)
    return()
  endif()
  set(_exe ${target}_tests)
  if(T_NAME)
    set(_exe ${T_NAME}_tests)
  endif()
  add_executable(${_exe} ${_src})
  target_link_libraries(${_exe} PRIVATE ${target} ${T_LIBS} GTest::gtest GTest::gtest_main Qt6::Core)
  target_include_directories(${_exe} PRIVATE "${CMAKE_SOURCE_DIR}/tests" "${CMAKE_SOURCE_DIR}/${T_DIR}")
  target_compile_definitions(${_exe} PRIVATE
      TZ_SOURCE_DIR="${CMAKE_SOURCE_DIR}" TZ_BINARY_DIR="${CMAKE_BINARY_DIR}")
  # The channel peer stands in for the capture programs.
  if(TARGET tz-ipc-peer)
    target_compile_definitions(${_exe} PRIVATE TZ_IPC_PEER="$<TARGET_FILE:tz-ipc-peer>")
    add_dependencies(${_exe} tz-ipc-peer)
  endif()
  # The stand-in of the launcher, the capture programs and the other programs a capture launch starts.
  if(TARGET tz-standin)
    target_compile_definitions(${_exe} PRIVATE TZ_STANDIN="$<TARGET_FILE:tz-standin>")
    add_dependencies(${_exe} tz-standin)
  endif()
  # The status-answering storage peer stands in for a storage node.
  if(TARGET store_status_scp)
    target_compile_definitions(${_exe} PRIVATE TZ_STORE_STATUS_SCP="$<TARGET_FILE:store_status_scp>")
    add_dependencies(${_exe} store_status_scp)
  endif()
  if(T_ONE_PROCESS)
    add_test(NAME ${_exe} COMMAND ${_exe} --gtest_also_run_disabled_tests)
    set_tests_properties(${_exe} PROPERTIES
        ENVIRONMENT "QT_QPA_PLATFORM=${T_QPA};TZ_SOURCE_DIR=${CMAKE_SOURCE_DIR};TZ_BINARY_DIR=${CMAKE_BINARY_DIR}"
        TIMEOUT 300 ${T_PROPERTIES})
    return()
  endif()
  gtest_discover_tests(${_exe}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=${T_QPA};TZ_SOURCE_DIR=${CMAKE_SOURCE_DIR};TZ_BINARY_DIR=${CMAKE_BINARY_DIR}"
                 TIMEOUT 300 ${T_PROPERTIES})
endfunction()

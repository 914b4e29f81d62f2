# Unity builds: the files of one target compiled a batch at a time, so the headers they share are read once per batch.
# TZ_UNITY=OFF compiles each file on its own (to check a file includes what it uses).
option(TZ_UNITY "Compile each target's files in batches" ON)
set(TZ_UNITY_BATCH 8 CACHE STRING "Files per unity batch")
function(tz_unity target)
  if(TZ_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TZ_UNITY_BATCH})
    # A batch includes its files, so GCC takes a file's own anonymous-namespace fixtures for a header's and warns.
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
endfunction()

# One precompiled header for the program's libraries that ask for one (PCH), and one for every test program: each is
# compiled once and reused, as it must be compiled with the flags of its users (-fPIC for libraries, -fPIE for programs).
function(tz_shared_pch)
  add_library(tz_pch OBJECT "${CMAKE_SOURCE_DIR}/cmake/tz_pch.cpp")
  target_link_libraries(tz_pch PRIVATE Qt6::Widgets)
  target_precompile_headers(tz_pch PRIVATE "${CMAKE_SOURCE_DIR}/cmake/tz_pch.h")
  set_target_properties(tz_pch PROPERTIES AUTOMOC OFF)
endfunction()

# Test code is compiled at -O1: the program's libraries it tests keep their own level, and the tests' own code
# gains little from more while costing a quarter more to compile. The header precompiled for the tests must match.
function(tz_test_optimisation target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-O1>)
endfunction()

function(tz_test_pch)
  # Only the definitions every test program has: GCC refuses a header compiled with one its user lacks.
  add_executable(tz_test_pch "${CMAKE_SOURCE_DIR}/cmake/tz_test_pch.cpp")
  target_link_libraries(tz_test_pch PRIVATE GTest::gtest Qt6::Core)
  target_include_directories(tz_test_pch PRIVATE $<TARGET_PROPERTY:Qt6::Gui,INTERFACE_INCLUDE_DIRECTORIES>
                             $<TARGET_PROPERTY:Qt6::Widgets,INTERFACE_INCLUDE_DIRECTORIES>)
  target_precompile_headers(tz_test_pch PRIVATE "${CMAKE_SOURCE_DIR}/cmake/tz_test_pch.h")
  tz_test_optimisation(tz_test_pch)
  set_target_properties(tz_test_pch PROPERTIES AUTOMOC OFF)
endfunction()

# A library's batches: the files tools/unity_alone.py names (a name, macro or using-directive another file of the
# library would meet) are compiled alone. The scan runs again whenever one of the program's files changes.
function(tz_module_unity target dir sources)
  if(NOT TZ_UNITY)
    return()
  endif()
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  get_property(_tracked GLOBAL PROPERTY TZ_PRODUCT_FILES_TRACKED)
  if(NOT _tracked)
    file(GLOB_RECURSE _all CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/*.h")
    list(FILTER _all EXCLUDE REGEX "^${CMAKE_SOURCE_DIR}/(tests|bench|fuzz|build[^/]*)/")
    set_property(GLOBAL PROPERTY TZ_PRODUCT_FILES_TRACKED ON)
    set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_all}
                 "${CMAKE_SOURCE_DIR}/tools/unity_alone.py")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${sources})
  execute_process(COMMAND ${Python3_EXECUTABLE} "${CMAKE_SOURCE_DIR}/tools/unity_alone.py" --module
                          "${CMAKE_SOURCE_DIR}" "${dir}"
                  OUTPUT_VARIABLE _found RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "tools/unity_alone.py failed for ${dir}")
  endif()
  string(STRIP "${_found}" _found)
  if(_found)
    string(REPLACE "\n" ";" _found "${_found}")
    list(TRANSFORM _found PREPEND "${CMAKE_SOURCE_DIR}/")
    set_source_files_properties(${_found} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
  tz_unity(${target})
endfunction()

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
    tz_module_unity(${target} ${M_DIR} "${_src}")
    target_include_directories(${target} PUBLIC "${CMAKE_SOURCE_DIR}/${M_DIR}")
    target_link_libraries(${target} PUBLIC ${M_DEPS} Qt6::Core Threads::Threads)
    if(M_PCH)
      target_precompile_headers(${target} REUSE_FROM tz_pch)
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
  target_precompile_headers(${_exe} REUSE_FROM tz_test_pch)
  tz_test_optimisation(${_exe})
  tz_unity(${_exe})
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

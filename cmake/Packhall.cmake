# Helpers shared by the layer and test CMake files.

# Collects the C++ sources below DIR, leaving out tests, benchmarks and the
# programs' entry files (main.cpp).
function(packhall_collect_sources out_var dir)
  # Judged by the path below DIR, so that a checkout in a folder named
  # "tests" or "bench" builds too.
  file(GLOB_RECURSE found CONFIGURE_DEPENDS RELATIVE "${dir}" "${dir}/*.cpp" "${dir}/*.c")
  list(FILTER found EXCLUDE REGEX "(Test|Bench)\\.cpp$")
  list(FILTER found EXCLUDE REGEX "(^|/)main\\.cpp$")
  list(FILTER found EXCLUDE REGEX "(^|/)(tests|bench)/")
  list(TRANSFORM found PREPEND "${dir}/")
  set(${out_var} ${found} PARENT_SCOPE)
endfunction()

# Compiles the sources of TARGET eight to a unit (see PACKHALL_UNITY_TESTS).
# A class in a file's anonymous namespace is then in an included file, which
# GCC's subobject-linkage warning would take for a header's.
function(packhall_unity target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
endfunction()

# Adds a static library made of every source below the listed folders, plus
# the single FILES, less the files listed in EXCLUDE. A layer that has no
# sources yet becomes an interface target so that its dependants still
# configure.
function(packhall_layer name)
  cmake_parse_arguments(L "" "" "DIRS;FILES;EXCLUDE;LIBS" ${ARGN})
  set(sources ${L_FILES})
  foreach(d IN LISTS L_DIRS)
    packhall_collect_sources(s "${d}")
    list(APPEND sources ${s})
  endforeach()
  if(L_EXCLUDE)
    list(REMOVE_ITEM sources ${L_EXCLUDE})
  endif()
  if(sources)
    add_library(${name} STATIC ${sources})
    if(PACKHALL_UNITY_LIBRARIES)
      packhall_unity(${name})
    endif()
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${L_LIBS})
    set_property(GLOBAL APPEND PROPERTY PACKHALL_LIBRARIES ${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${L_LIBS})
  endif()
endfunction()

# The six programs sit flat in one folder, with their Resources beside them,
# so that each finds its siblings next to its own executable.
set(PACKHALL_PROGRAM_DIR ${PROJECT_BINARY_DIR}/bin)
# The same layout installed: the programs in PACKHALL_INSTALL_DIR below the
# prefix, desktop entries in share/applications.
set(PACKHALL_INSTALL_DIR "lib/packhall" CACHE STRING "Folder of the installed programs, below the prefix")

# Adds every subfolder of the current folder that has a CMakeLists.txt.
function(packhall_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# A program of the system: the sources below DIRS (all but main.cpp) make
# the static library LIBRARY that the tests link too; the entry file MAIN
# makes the program NAME in the program folder.
function(packhall_program name)
  cmake_parse_arguments(P "" "LIBRARY;MAIN" "DIRS;LIBS" ${ARGN})
  packhall_layer(${P_LIBRARY} DIRS ${P_DIRS} LIBS ${P_LIBS})
  add_executable(${name} ${P_MAIN})
  target_link_libraries(${name} PRIVATE ${P_LIBRARY})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PACKHALL_PROGRAM_DIR})
  install(TARGETS ${name} RUNTIME DESTINATION ${PACKHALL_INSTALL_DIR})
  set_property(GLOBAL APPEND PROPERTY PACKHALL_PROGRAMS ${name})
endfunction()

# One test program NAME made of every *Test.cpp below the DIR folders and the
# listed FILES (less those in EXCLUDE), each case run in its own process by CTest under the name
# NAME.Suite.Case. The program links the test support SUPPORT (by default
# packhall_testsupport, the whole of it) and LIBS. Test programs sit together
# in the build's tests/ folder, beside the stand-ins of the system's programs.
# PROPERTIES are set on every case, e.g. RESOURCE_LOCK packhall_stand_ins for
# tests that start or stop the stand-ins (processes are found by executable,
# so two such tests at once would see each other's).
function(packhall_test_program name)
  cmake_parse_arguments(T "" "SUPPORT" "DIR;FILES;EXCLUDE;LIBS;PROPERTIES" ${ARGN})
  set(tests ${T_FILES})
  foreach(d IN LISTS T_DIR)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS "${d}/*Test.cpp")
    list(APPEND tests ${found})
  endforeach()
  if(T_EXCLUDE)
    list(REMOVE_ITEM tests ${T_EXCLUDE})
  endif()
  if(NOT T_SUPPORT)
    set(T_SUPPORT packhall_testsupport)
  endif()
  add_executable(${name} ${tests})
  target_link_libraries(${name} PRIVATE ${T_SUPPORT} ${T_LIBS})
  # The tests' own code is compiled without optimisation: a third quicker to
  # build, and the code under test keeps the optimisation of its libraries.
  target_compile_options(${name} PRIVATE -O0)
  if(PACKHALL_UNITY_TESTS)
    packhall_unity(${name})
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
  gtest_discover_tests(${name} TEST_PREFIX "${name}." DISCOVERY_MODE PRE_TEST
                       DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 300 ${T_PROPERTIES})
endfunction()

# Installs a desktop entry made from TEMPLATE, with @PACKHALL_PROGRAM_DIR@
# standing for the installed program folder, into DESTINATION (below the
# prefix) under the name NAME.
function(packhall_install_desktop_entry template destination name)
  install(CODE "
    file(READ \"${template}\" entry)
    string(REPLACE \"@PACKHALL_PROGRAM_DIR@\" \"\${CMAKE_INSTALL_PREFIX}/${PACKHALL_INSTALL_DIR}\" entry \"\${entry}\")
    file(WRITE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/${name}\" \"\${entry}\")
    message(STATUS \"Installing: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/${name}\")
  ")
endfunction()

# Build helpers shared by every folder of the tree.
#
# Libraries have portable sources (no Windows headers, built for both targets)
# and Windows sources (built only for the Windows target). A library with no
# sources for the current target is not created.

# The tree's libraries that exist only in the Windows build: a dependency on
# one of them is dropped natively. Every other dependency named with a tree
# prefix must be a library of the tree, or the configure step fails
# (qrn_check_deps), so a misspelt name cannot vanish.
set(QRN_WINDOWS_ONLY_LIBS wevtapi_standin)

# The Windows system libraries the agent links. user32, ole32 and oleaut32
# are not among them: the items that need them load them on first use.
set(QRN_WINDOWS_SYSTEM_LIBS
  ws2_32 iphlpapi psapi pdh dnsapi wbemuuid advapi32)

function(qrn_deps out)
  set(result)
  foreach(dep IN LISTS ARGN)
    if(dep IN_LIST QRN_WINDOWS_ONLY_LIBS)
      if(WIN32)
        list(APPEND result ${dep})
      endif()
      continue()
    endif()
    if(dep MATCHES "^(qrn|threads|quorin)")
      set_property(GLOBAL APPEND PROPERTY QRN_TREE_DEPS ${dep})
    endif()
    list(APPEND result ${dep})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# Run once every folder is read: a dependency that names no target fails here
# instead of turning into a "-l<name>" the linker cannot find, or into nothing.
function(qrn_check_deps)
  get_property(deps GLOBAL PROPERTY QRN_TREE_DEPS)
  list(REMOVE_DUPLICATES deps)
  foreach(dep IN LISTS deps)
    if(NOT TARGET ${dep})
      message(FATAL_ERROR "dependency \"${dep}\" is no library of the tree")
    endif()
  endforeach()
endfunction()

# qrn_library(<name> [PORTABLE src...] [WINDOWS src...] [NATIVE src...]
#             [DEPS lib...] [WINDOWS_LIBS syslib...])
# NATIVE sources build only on the Linux target (the portable stand-ins of
# Windows-only pieces).
# The sources of the lists that build for the current target.
macro(qrn_pick_sources out)
  set(${out} ${L_PORTABLE})
  if(WIN32)
    list(APPEND ${out} ${L_WINDOWS})
  else()
    list(APPEND ${out} ${L_NATIVE})
  endif()
endmacro()

function(qrn_library name)
  cmake_parse_arguments(L "" "" "PORTABLE;WINDOWS;NATIVE;DEPS;WINDOWS_LIBS" ${ARGN})
  qrn_pick_sources(sources)
  # Nothing to build for this target: a library that is only Windows' joins
  # QRN_WINDOWS_ONLY_LIBS, so that depending on it natively is no error.
  if(NOT sources)
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${QRN_ROOT}/src/libs ${QRN_ROOT}/src)
  qrn_deps(deps ${L_DEPS})
  target_link_libraries(${name} PUBLIC ${deps})
  if(WIN32 AND L_WINDOWS_LIBS)
    target_link_libraries(${name} PUBLIC ${L_WINDOWS_LIBS})
  endif()
endfunction()

# qrn_foundation_part(<folder target> [PORTABLE src...] [WINDOWS src...]
#                     [NATIVE src...] [WINDOWS_LIBS syslib...])
# The foundation folders (qrncommon, qrnalgo, qrnlog, threads) use each other
# freely: every module logs, and the log uses the text utilities and the
# mutexes. So they build as one library, qrnfoundation, and layering holds
# between it and the libraries above. Each folder's name stays a target that
# stands for the whole foundation.
function(qrn_foundation_part name)
  cmake_parse_arguments(L "" "" "PORTABLE;WINDOWS;NATIVE;WINDOWS_LIBS" ${ARGN})
  qrn_pick_sources(listed)
  set(sources)
  foreach(f IN LISTS listed)
    if(NOT IS_ABSOLUTE ${f})
      set(f ${CMAKE_CURRENT_SOURCE_DIR}/${f})
    endif()
    list(APPEND sources ${f})
  endforeach()
  if(NOT TARGET qrnfoundation)
    add_library(qrnfoundation STATIC)
    target_include_directories(qrnfoundation PUBLIC ${QRN_ROOT}/src/libs ${QRN_ROOT}/src)
  endif()
  target_sources(qrnfoundation PRIVATE ${sources})
  if(WIN32 AND L_WINDOWS_LIBS)
    target_link_libraries(qrnfoundation PUBLIC ${L_WINDOWS_LIBS})
  endif()
  add_library(${name} INTERFACE)
  target_link_libraries(${name} INTERFACE qrnfoundation)
endfunction()

# qrn_test(<name> SOURCES src... [DEPS lib...] [WINDOWS_ONLY] [NATIVE_ONLY]
#          [SHARDS n])
# One CTest entry per test program: a Wine launch per gtest case would cost
# far more than the cases themselves. A program whose cases wait on real time
# is split with SHARDS into n entries that run side by side (googletest's
# own sharding: each entry runs every n-th case).
function(qrn_test name)
  cmake_parse_arguments(T "WINDOWS_ONLY;NATIVE_ONLY" "SHARDS" "SOURCES;DEPS" ${ARGN})
  if((T_WINDOWS_ONLY AND NOT WIN32) OR (T_NATIVE_ONLY AND WIN32))
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  qrn_deps(deps ${T_DEPS})
  target_link_libraries(${name} PRIVATE ${deps} GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${QRN_ROOT}/tests)
  # Test code is compiled for build speed; the code under test keeps its flags.
  target_compile_options(${name} PRIVATE -O0)
  if(T_SHARDS AND T_SHARDS GREATER 1)
    math(EXPR last "${T_SHARDS} - 1")
    foreach(shard RANGE ${last})
      add_test(NAME ${name}.${shard} COMMAND ${name})
      set_tests_properties(${name}.${shard} PROPERTIES TIMEOUT 300
        ENVIRONMENT "GTEST_TOTAL_SHARDS=${T_SHARDS};GTEST_SHARD_INDEX=${shard}")
    endforeach()
  else()
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT 300)
  endif()
endfunction()

# qrn_fuzzer(<name> SOURCES src... [DEPS lib...] CORPUS dir [RUNS n])
# Built only with QRN_FUZZ; each gets a short smoke run as a test.
function(qrn_fuzzer name)
  cmake_parse_arguments(F "" "CORPUS;RUNS" "SOURCES;DEPS" ${ARGN})
  if(NOT QRN_FUZZ)
    return()
  endif()
  if(NOT F_RUNS)
    set(F_RUNS 50000)
  endif()
  add_executable(${name} ${F_SOURCES})
  qrn_deps(deps ${F_DEPS})
  target_link_libraries(${name} PRIVATE ${deps})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_test(NAME ${name}_smoke
           COMMAND ${QRN_ROOT}/scripts/fuzz.sh $<TARGET_FILE:${name}> ${F_CORPUS} -runs=${F_RUNS})
  set_tests_properties(${name}_smoke PROPERTIES TIMEOUT 600)
  if(NOT TARGET fuzz_targets)
    add_custom_target(fuzz_targets)
  endif()
  add_dependencies(fuzz_targets ${name})
  set_property(GLOBAL APPEND PROPERTY QRN_FUZZERS "${name}|${F_CORPUS}")
endfunction()

# Adds every immediate subfolder of the current folder that has a CMakeLists.txt.
function(qrn_add_subfolders)
  file(GLOB entries LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT entries)
  foreach(entry IN LISTS entries)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${entry}/CMakeLists.txt)
      add_subdirectory(${entry})
    endif()
  endforeach()
endfunction()

# qrn_glob_sources(<portable_var> <windows_var> <native_var> [dir])
# For folders several people add files to: *_win.cpp build only for Windows,
# *_posix.cpp only natively, every other *.cpp for both.
function(qrn_glob_sources portable windows native)
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  if(ARGN)
    set(dir ${ARGN})
  endif()
  file(GLOB all CONFIGURE_DEPENDS ${dir}/*.cpp)
  list(SORT all)
  set(p) 
  set(w)
  set(n)
  foreach(f IN LISTS all)
    if(f MATCHES "_win(_test)?\\.cpp$")
      list(APPEND w ${f})
    elseif(f MATCHES "_posix(_test)?\\.cpp$")
      list(APPEND n ${f})
    else()
      list(APPEND p ${f})
    endif()
  endforeach()
  set(${portable} ${p} PARENT_SCOPE)
  set(${windows} ${w} PARENT_SCOPE)
  set(${native} ${n} PARENT_SCOPE)
endfunction()

# qrn_target_sources(<var> [dir]): the glob of qrn_glob_sources narrowed to
# what builds for the current target.
function(qrn_target_sources out)
  qrn_glob_sources(portable windows native ${ARGN})
  if(WIN32)
    set(${out} ${portable} ${windows} PARENT_SCOPE)
  else()
    set(${out} ${portable} ${native} PARENT_SCOPE)
  endif()
endfunction()

# qrn_standin_dll(<name> DEF <file.def> SOURCES src... [LIBS syslib...])
# A 32-bit stand-in for a Windows DLL that Wine lacks, written by us from the
# interface's documented contract. It is built as <name>.dll into a folder of
# its own, build/<target>/standins/<name>/, never beside the agent. The agent
# loads such DLLs from the system folder only, so tests copy it into the
# system folder of a Wine prefix of their own, with an override that makes
# Wine prefer it to its builtin (see tests/blackbox/agentlib.py). Windows only.
function(qrn_standin_dll name)
  cmake_parse_arguments(S "" "DEF" "SOURCES;LIBS" ${ARGN})
  if(NOT WIN32)
    return()
  endif()
  set(target standin_${name})
  # The program's own stack canary set-up: the support library's would load
  # user32 into every process that loads the stand-in.
  add_library(${target} SHARED ${S_SOURCES} ${S_DEF} ${QRN_ROOT}/src/quorin_agent/stack_guard_win.cpp)
  set(dir ${CMAKE_BINARY_DIR}/standins/${name})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${name} PREFIX "" SUFFIX ".dll"
    RUNTIME_OUTPUT_DIRECTORY ${dir} LIBRARY_OUTPUT_DIRECTORY ${dir}
    ARCHIVE_OUTPUT_DIRECTORY ${dir}/lib)
  # Undecorated stdcall names, as the system DLL exports them; no MinGW
  # runtime DLLs beside it.
  target_link_options(${target} PRIVATE -shared -static -Wl,--kill-at)
  target_include_directories(${target} PRIVATE ${QRN_ROOT}/tests)
  if(S_LIBS)
    target_link_libraries(${target} PRIVATE ${S_LIBS})
  endif()
endfunction()

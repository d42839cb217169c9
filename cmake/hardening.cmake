# SPDX-License-Identifier: MIT
# The hardening Debian gives its packages, applied by the build itself to
# the tool: task2b_harden(target) compiles and links one target with
#
#   -fstack-protector-strong    a canary checked on return in every function
#                               with a local array or a local whose address
#                               is taken
#   -fstack-clash-protection    probes each page of a large frame, so that no
#                               allocation jumps over the guard page
#   -fcf-protection             x86-64: endbr64 at each indirect-branch target
#                               and shadow-stack-compatible code (IBT, SHSTK)
#   -mbranch-protection=standard  AArch64: signed return addresses (PAC) and
#                               landing pads for indirect branches (BTI)
#   -D_FORTIFY_SOURCE=2         glibc checks the sizes of the buffers passed
#                               to read(), memcpy() and their kin; only in
#                               builds that optimise, as glibc needs
#   PIE, -z relro, -z now       a randomised load address, and relocations
#                               resolved at start and then made read-only
#
# Each compiler or linker flag is checked first, so that a compiler lacking
# one still builds the tool, just without it.
#
# A packager's own flags win. CMake writes a compile command as
#   compiler <definitions> <includes> CMAKE_CXX_FLAGS CMAKE_CXX_FLAGS_<CONFIG>
#            <the target's compile options>
# and a link command with CMAKE_EXE_LINKER_FLAGS before the target's link
# options. CXXFLAGS and LDFLAGS from the environment become CMAKE_CXX_FLAGS
# and CMAKE_EXE_LINKER_FLAGS, so options set on the target come after the
# packager's and would override them: -fno-stack-protector in CXXFLAGS would
# lose to a -fstack-protector-strong added here. A definition comes before
# them instead, but a second -D of the same macro is a redefinition warning,
# which warnings-as-errors makes fatal. Putting the flags into
# CMAKE_CXX_FLAGS ahead of the packager's would reach every target, the
# tests and GoogleTest too. So each setting is added to the target only when
# the packager's flags do not already choose it, either way: -fstack-protector
# or -fno-stack-protector, -fcf-protection=none, -U_FORTIFY_SOURCE,
# -Wl,-z,lazy and so on leave that one setting entirely to them.
# _FORTIFY_SOURCE is also left alone when the compiler defines it itself, as
# some distributions' compilers do when optimising.
#
# TASK2B_HARDENING=OFF builds without any of it.

include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)
include(CheckPIESupported)

option(TASK2B_HARDENING "Compile and link the tool with Debian's hardening flags" ON)

# What the packager's flags say: the general ones and those of this build
# type. Commas and spaces both separate words, so that -Wl,-z,now and
# "-z now" read alike.
string(TOUPPER "${CMAKE_BUILD_TYPE}" task2b_config)
string(REGEX REPLACE "[ ,]+" " " task2b_packager_compile
       " ${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${task2b_config}} ")
string(REGEX REPLACE "[ ,]+" " " task2b_packager_link
       " ${CMAKE_EXE_LINKER_FLAGS} ${CMAKE_EXE_LINKER_FLAGS_${task2b_config}} ")
string(APPEND task2b_packager_link "${task2b_packager_compile}")

# Sets out to TRUE when the flags match regex.
function(task2b_packager_chose flags regex out)
  if(flags MATCHES "${regex}")
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

set(task2b_hardening_compile "")
set(task2b_hardening_link "")
set(task2b_hardening_fortify OFF)
set(task2b_hardening_pie OFF)

# Adds flag to the compile options when the compiler takes it and the
# packager's compile flags do not match regex.
macro(task2b_hardening_flag flag var regex)
  task2b_packager_chose("${task2b_packager_compile}" "${regex}" task2b_chosen)
  if(NOT task2b_chosen)
    check_cxx_compiler_flag("${flag}" ${var})
    if(${var})
      list(APPEND task2b_hardening_compile "${flag}")
    endif()
  endif()
endmacro()

# The same for a linker option, written as -z,<word>.
macro(task2b_hardening_link_flag word var regex)
  task2b_packager_chose("${task2b_packager_link}" "${regex}" task2b_chosen)
  if(NOT task2b_chosen)
    check_linker_flag(CXX "LINKER:-z,${word}" ${var})
    if(${var})
      list(APPEND task2b_hardening_link "LINKER:-z,${word}")
    endif()
  endif()
endmacro()

if(TASK2B_HARDENING AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  task2b_hardening_flag(-fstack-protector-strong TASK2B_HAVE_STACK_PROTECTOR
                        " -f(no-)?stack-protector")
  task2b_hardening_flag(-fstack-clash-protection TASK2B_HAVE_STACK_CLASH
                        " -f(no-)?stack-clash-protection ")
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    task2b_hardening_flag(-fcf-protection TASK2B_HAVE_CF_PROTECTION
                          " -f(no-)?cf-protection")
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
    task2b_hardening_flag(-mbranch-protection=standard
                          TASK2B_HAVE_BRANCH_PROTECTION " -mbranch-protection=")
  endif()

  task2b_hardening_link_flag(relro TASK2B_HAVE_RELRO " -z ?(no)?relro ")
  task2b_hardening_link_flag(now TASK2B_HAVE_NOW " -z ?(now|lazy) ")

  # -fno-pie, -no-pie or a static link in the packager's flags keep their
  # meaning; otherwise the tool is a position-independent executable even
  # where the compiler does not make one by default.
  task2b_packager_chose("${task2b_packager_link}"
                        " -(f(no-)?(pie|PIE)|no-pie|static(-pie)?) " task2b_chosen)
  if(NOT task2b_chosen)
    check_pie_supported(OUTPUT_VARIABLE task2b_pie_output LANGUAGES CXX)
    if(CMAKE_CXX_LINK_PIE_SUPPORTED)
      set(task2b_hardening_pie ON)
    endif()
  endif()

  # Any mention of _FORTIFY_SOURCE (-D, -U, -Wp,-D) is the packager's choice.
  task2b_packager_chose("${task2b_packager_compile}" "_FORTIFY_SOURCE"
                        task2b_chosen)
  if(NOT task2b_chosen)
    set(CMAKE_REQUIRED_FLAGS -O2)
    set(CMAKE_REQUIRED_QUIET ON)
    check_cxx_source_compiles([[
      #ifdef _FORTIFY_SOURCE
      #error the compiler defines _FORTIFY_SOURCE itself
      #endif
      int main() { return 0; }
    ]] TASK2B_FORTIFY_UNDEFINED)
    unset(CMAKE_REQUIRED_FLAGS)
    unset(CMAKE_REQUIRED_QUIET)
    set(task2b_hardening_fortify ${TASK2B_FORTIFY_UNDEFINED})
  endif()

  list(JOIN task2b_hardening_compile " " task2b_summary)
  if(task2b_hardening_fortify)
    string(APPEND task2b_summary " -D_FORTIFY_SOURCE=2 (optimised builds)")
  endif()
  if(task2b_hardening_pie)
    string(APPEND task2b_summary " PIE")
  endif()
  list(JOIN task2b_hardening_link " " task2b_link_summary)
  string(REPLACE "LINKER:" "-Wl," task2b_link_summary "${task2b_link_summary}")
  message(STATUS "Hardening the tool with: ${task2b_summary} ${task2b_link_summary}")
endif()

# Applies the flags chosen above to one target.
function(task2b_harden target)
  target_compile_options(${target} PRIVATE ${task2b_hardening_compile})
  target_link_options(${target} PRIVATE ${task2b_hardening_link})
  if(task2b_hardening_fortify)
    # glibc warns that _FORTIFY_SOURCE needs optimisation, and checks
    # nothing, in a build that does not optimise.
    target_compile_definitions(
      ${target} PRIVATE
      "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>")
  endif()
  if(task2b_hardening_pie)
    set_property(TARGET ${target} PROPERTY POSITION_INDEPENDENT_CODE ON)
  endif()
endfunction()

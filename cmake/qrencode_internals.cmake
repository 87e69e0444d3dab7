# libqrencode functions that the program calls although qrencode.h does not declare them
# (engine/drawing/qrencode_internals.hpp declares them). A library that does not export one would fail
# only at the link, with an undefined reference; this tells it at configure time instead.
#   labelgen_require_qrencode_functions(<what calls them> <function>...)
# Needs find_package(PkgConfig) and the C language.
include(CheckFunctionExists)
include(CMakePushCheckState)

function(labelgen_require_qrencode_functions user)
  pkg_check_modules(LABELGEN_QRENCODE REQUIRED QUIET IMPORTED_TARGET libqrencode)
  cmake_push_check_state(RESET)
  set(CMAKE_REQUIRED_LIBRARIES PkgConfig::LABELGEN_QRENCODE)
  set(CMAKE_REQUIRED_QUIET ON)
  set(missing)
  foreach(fn IN LISTS ARGN)
    # Linked against the library as pkg-config gives it.
    check_function_exists(${fn} LABELGEN_QRENCODE_HAS_${fn})
    if(NOT LABELGEN_QRENCODE_HAS_${fn})
      list(APPEND missing ${fn})
      # Asked again at the next configure, once another library may be installed.
      unset(LABELGEN_QRENCODE_HAS_${fn} CACHE)
    endif()
  endforeach()
  cmake_pop_check_state()
  if(missing)
    list(JOIN missing ", " missing_text)
    message(FATAL_ERROR "libqrencode ${LABELGEN_QRENCODE_VERSION} "
      "(${LABELGEN_QRENCODE_LINK_LIBRARIES}) does not export ${missing_text}, which ${user} "
      "calls (declared in engine/drawing/qrencode_internals.hpp); libqrencode 4.1 exports them "
      "(Debian 12: libqrencode-dev)")
  endif()
endfunction()

# The portable executable: every library but the C library linked from its
# static archive (libstdc++ and libgcc included), so that the one file runs
# on any Linux desktop with glibc 2.35 or later.
#
# TOVREN_PORTABLE (cache, on for Release builds): links every executable of
# the build this way. The sanitizer and debug builds stay dynamic: the
# sanitizers' run-times want the shared C++ library.
#
# Libraries are found by find_library as archives first, and a folder of
# links to the archives of the window's and the terminal's libraries (and
# all they need in turn, from pkg-config --static) is searched before the
# system's folders, so that a library named by "-lNAME" resolves to its
# archive too. The libraries of glibc itself stay shared. A library without
# an archive stays shared, and the configure step says which.

set(tovren_portable_default OFF)
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  set(tovren_portable_default ON)
endif()
option(TOVREN_PORTABLE "Link everything but the C library statically" ${tovren_portable_default})

# The libraries the executables link, and so must have archives. ISA-L is
# not among them: cmake/isal.cmake always links its archive here, built from
# Debian's source package where the distribution has none.
set(TOVREN_PORTABLE_MODULES
  x11 xft xrender xcursor xfixes xext xinerama fontconfig freetype2 libpng expat xcb xau xdmcp
  ncursesw minizip zlib)
# Needed by the X archives but not named by their pkg-config files.
set(TOVREN_PORTABLE_EXTRA_LIBRARIES bsd md)
# glibc's own libraries: always the shared ones of the machine it runs on.
set(TOVREN_C_LIBRARIES c m dl pthread rt util resolv)

if(TOVREN_PORTABLE)
  find_package(PkgConfig REQUIRED)
  set(CMAKE_FIND_LIBRARY_SUFFIXES .a ${CMAKE_FIND_LIBRARY_SUFFIXES})

  set(modules "")
  foreach(module ${TOVREN_PORTABLE_MODULES})
    execute_process(COMMAND ${PKG_CONFIG_EXECUTABLE} --exists ${module} RESULT_VARIABLE absent)
    if(NOT absent)
      list(APPEND modules ${module})
    endif()
  endforeach()
  execute_process(COMMAND ${PKG_CONFIG_EXECUTABLE} --static --libs-only-l ${modules}
                  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  set(names "")
  foreach(flag ${flags})
    string(REGEX REPLACE "^-l" "" name "${flag}")
    list(APPEND names ${name})
  endforeach()
  list(APPEND names ${TOVREN_PORTABLE_EXTRA_LIBRARIES})
  list(REMOVE_DUPLICATES names)
  list(REMOVE_ITEM names ${TOVREN_C_LIBRARIES})

  set(archives ${CMAKE_BINARY_DIR}/static-libraries)
  file(REMOVE_RECURSE ${archives})
  file(MAKE_DIRECTORY ${archives})
  set(linked "")
  set(missing "")
  foreach(name ${names})
    find_library(archive_${name} NAMES lib${name}.a NO_CACHE)
    if(archive_${name})
      file(CREATE_LINK ${archive_${name}} ${archives}/lib${name}.a SYMBOLIC)
      list(APPEND linked -l${name})
    else()
      list(APPEND missing ${name})
    endif()
  endforeach()
  if(missing)
    message(WARNING "No static archive for: ${missing}. These stay shared libraries, and the "
                    "executable needs them where it runs.")
  endif()
  set(TOVREN_PORTABLE_MISSING_ARCHIVES "${missing}" CACHE INTERNAL "")

  list(JOIN linked " " linked)
  string(APPEND CMAKE_EXE_LINKER_FLAGS " -static-libstdc++ -static-libgcc -L${archives}")
  # Last on every link line, as a group: the archives' own needs, in any
  # order.
  string(APPEND CMAKE_CXX_STANDARD_LIBRARIES " -Wl,--start-group ${linked} -Wl,--end-group")

  # A build folder configured before found the shared libraries and keeps
  # them in its cache; they are looked for again, archives first.
  get_cmake_property(cached CACHE_VARIABLES)
  foreach(variable ${cached})
    if(variable MATCHES "^(pkgcfg_lib_|ZLIB_LIBRARY)" AND "${${variable}}" MATCHES "\\.so(\\.|$)")
      unset(${variable} CACHE)
    endif()
  endforeach()
endif()

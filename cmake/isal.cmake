# ISA-L, which inflates the payload's entries (raw deflate) and takes their
# CRC-32: the one target tovren::isal.
#
# The portable executable (TOVREN_PORTABLE, cmake/portable.cmake) links
# ISA-L's static archive. Debian ships ISA-L as a shared library only, so
# where the distribution has no libisal.a the archive is built here from
# Debian's own source package of the version Debian 12 ships (its sources
# and Debian's patches, as libisal.so is built from):
#   - fetched once into the build folder by apt-get source, which checks the
#     signed source index and the package's hashes, from an apt state of its
#     own there (the machine's sources, lists and caches are left alone);
#   - checked against the SHA-256 sums pinned below on every configure, and
#     refused (and removed) when they differ;
#   - built with its own makefile and nasm: the inflate and CRC units only,
#     the library and not its tests or programs.
# The other builds (debug, sanitizers, fuzzing) link the distribution's
# shared library, as does a portable build where the distribution has the
# archive (found first then: cmake/portable.cmake).

set(TOVREN_ISAL_VERSION 2.30.0)
set(TOVREN_ISAL_DEBIAN_VERSION ${TOVREN_ISAL_VERSION}-5)
set(TOVREN_ISAL_ORIG_SHA256 f363f1be3d657d5676cef5253ee2233e60116e2fa9c9de86881185bf81e0e4b8)
set(TOVREN_ISAL_DEBIAN_SHA256 7774a820dd205a8a1b3525e4c0edd9e20c3481ea90432255817cc9e10f1cbf83)
set(TOVREN_ISAL_SUITE bookworm)

find_package(PkgConfig REQUIRED)

set(tovren_isal_from_source OFF)
if(TOVREN_PORTABLE)
  pkg_check_modules(TOVREN_ISAL_PC QUIET libisal)
  find_library(tovren_isal_archive NAMES libisal.a HINTS ${TOVREN_ISAL_PC_LIBRARY_DIRS} NO_CACHE)
  if(NOT tovren_isal_archive)
    set(tovren_isal_from_source ON)
  endif()
endif()

if(NOT tovren_isal_from_source)
  pkg_check_modules(ISAL REQUIRED IMPORTED_TARGET GLOBAL libisal)
  add_library(tovren::isal ALIAS PkgConfig::ISAL)
  return()
endif()

# --- The source package, fetched and checked ------------------------------
set(source_dir ${CMAKE_BINARY_DIR}/isal-source)
set(orig ${source_dir}/libisal_${TOVREN_ISAL_VERSION}.orig.tar.xz)
set(debian ${source_dir}/libisal_${TOVREN_ISAL_DEBIAN_VERSION}.debian.tar.xz)

# Sets ${result} to TRUE when file is there with the SHA-256 sum expected.
function(tovren_isal_checked result file expected)
  set(${result} FALSE PARENT_SCOPE)
  if(EXISTS ${file})
    file(SHA256 ${file} actual)
    if(actual STREQUAL expected)
      set(${result} TRUE PARENT_SCOPE)
    endif()
  endif()
endfunction()

tovren_isal_checked(orig_ok ${orig} ${TOVREN_ISAL_ORIG_SHA256})
tovren_isal_checked(debian_ok ${debian} ${TOVREN_ISAL_DEBIAN_SHA256})
if(NOT orig_ok OR NOT debian_ok)
  find_program(TOVREN_APT_GET apt-get REQUIRED)
  message(STATUS "Fetching Debian's source package of ISA-L ${TOVREN_ISAL_DEBIAN_VERSION}")
  file(REMOVE_RECURSE ${source_dir})
  file(MAKE_DIRECTORY ${source_dir}/apt/lists/partial ${source_dir}/apt/cache/archives/partial)
  file(WRITE ${source_dir}/apt/sources.list
       "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] "
       "http://deb.debian.org/debian ${TOVREN_ISAL_SUITE} main\n")
  set(apt ${TOVREN_APT_GET} -q
      -o Dir::Etc::SourceList=${source_dir}/apt/sources.list -o Dir::Etc::SourceParts=/dev/null
      -o Dir::State::Lists=${source_dir}/apt/lists -o Dir::Cache=${source_dir}/apt/cache)
  execute_process(COMMAND ${apt} update
                  COMMAND_ECHO NONE OUTPUT_VARIABLE update_log ERROR_VARIABLE update_log
                  RESULT_VARIABLE update_failed)
  if(update_failed)
    message(FATAL_ERROR "apt-get update of Debian's source index failed:\n${update_log}")
  endif()
  execute_process(COMMAND ${apt} source --download-only libisal=${TOVREN_ISAL_DEBIAN_VERSION}
                  WORKING_DIRECTORY ${source_dir}
                  OUTPUT_VARIABLE source_log ERROR_VARIABLE source_log RESULT_VARIABLE source_failed)
  if(source_failed)
    message(FATAL_ERROR "apt-get source libisal=${TOVREN_ISAL_DEBIAN_VERSION} failed:\n${source_log}")
  endif()
  tovren_isal_checked(orig_ok ${orig} ${TOVREN_ISAL_ORIG_SHA256})
  tovren_isal_checked(debian_ok ${debian} ${TOVREN_ISAL_DEBIAN_SHA256})
  if(NOT orig_ok OR NOT debian_ok)
    file(REMOVE ${orig} ${debian})
    message(FATAL_ERROR "Debian's source package of ISA-L ${TOVREN_ISAL_DEBIAN_VERSION} does not "
                        "have the SHA-256 sums pinned in cmake/isal.cmake: refused and removed")
  endif()
endif()

# --- The static archive, built from it -------------------------------------
find_program(TOVREN_NASM nasm REQUIRED)
find_program(TOVREN_MAKE NAMES gmake make REQUIRED)
find_program(TOVREN_PATCH patch REQUIRED)
cmake_host_system_information(RESULT tovren_isal_jobs QUERY NUMBER_OF_LOGICAL_CORES)

include(ExternalProject)
set(prefix ${CMAKE_BINARY_DIR}/isal)
set(archive ${prefix}/lib/libisal.a)
# Debian's patches, in the order of its series file.
file(WRITE ${prefix}/apply-debian-patches.sh [[
while read -r name _; do
  case $name in '' | '#'*) continue ;; esac
  "$1" -p1 -s --forward <"debian/patches/$name" || exit 1
done <debian/patches/series
]])
# The release executable is a position-independent executable (GCC's
# default on Debian), so the C objects are compiled -fPIC; the assembly is
# position-independent already (the same objects make libisal.so).
ExternalProject_Add(tovren_isal_build
  PREFIX ${prefix}
  URL ${orig}
  URL_HASH SHA256=${TOVREN_ISAL_ORIG_SHA256}
  DOWNLOAD_EXTRACT_TIMESTAMP OFF
  PATCH_COMMAND ${CMAKE_COMMAND} -E tar xf ${debian}
        COMMAND sh ${prefix}/apply-debian-patches.sh ${TOVREN_PATCH}
  CONFIGURE_COMMAND ""
  BUILD_IN_SOURCE ON
  BUILD_COMMAND ${TOVREN_MAKE} -f Makefile.unx -j${tovren_isal_jobs} "units=igzip crc"
                CC=${CMAKE_C_COMPILER} AS=${TOVREN_NASM} "CFLAGS_=-Wall -fPIC" lib
  INSTALL_COMMAND ${CMAKE_COMMAND} -E copy bin/isa-l.a ${archive}
          COMMAND ${CMAKE_COMMAND} -E copy_directory include ${prefix}/include/isa-l
  BUILD_BYPRODUCTS ${archive}
  LOG_BUILD ON
  LOG_OUTPUT_ON_FAILURE ON)

# Its headers as the distribution installs them: <isa-l/igzip_lib.h>.
file(MAKE_DIRECTORY ${prefix}/include/isa-l)
add_library(tovren::isal STATIC IMPORTED GLOBAL)
set_target_properties(tovren::isal PROPERTIES
  IMPORTED_LOCATION ${archive}
  INTERFACE_INCLUDE_DIRECTORIES ${prefix}/include)
add_dependencies(tovren::isal tovren_isal_build)
message(STATUS "ISA-L: the static archive built from Debian's source package "
               "${TOVREN_ISAL_DEBIAN_VERSION}")

# The NetCDF module, davore-netcdf.so: the NetCDF export, the only part of
# the program linked with the NetCDF library, loaded by the library
# (src/outputs/netcdf/netcdfExport.cpp) when a NetCDF output is first made.
#
# The program finds it beside itself (in the build tree, where it is built)
# or in lib/davore under the prefix, relative to its own folder, so that an
# installation can be moved; the Python module and the tests find it through
# their run path (davore_finds_netcdf_module). The program has no run path,
# which would cost its start-up a search for every library it loads.
include(GNUInstallDirs)
find_package(PkgConfig REQUIRED)
pkg_check_modules(NETCDF REQUIRED IMPORTED_TARGET netcdf)
# The HDF5 library under it, for the deflate filter the module registers
# there, and libdeflate, which that filter calls.
pkg_check_modules(HDF5 REQUIRED IMPORTED_TARGET hdf5)
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)

set(DAVORE_NETCDF_MODULE_DIR lib/davore CACHE STRING
    "Where the NetCDF module is installed, under the prefix")

add_library(davore-netcdf MODULE
  src/outputs/netcdf/netcdfModule.cpp
  src/outputs/netcdf/ncFile.cpp
  src/outputs/netcdf/groupWriter.cpp
  src/outputs/netcdf/divesGroup.cpp
  src/outputs/netcdf/writeQueue.cpp
  src/outputs/netcdf/fastDeflate.cpp
  src/analysis/orientation.cpp
  src/format/analog.cpp
  src/util/fileOut.cpp
  src/util/spill.cpp
  src/util/writer.cpp
  src/util/numberFormat.cpp
  src/format/render.cpp)
# Its own copies of the few helpers it uses, none of them visible outside
# it: the module shows the loader its entry point and nothing else.
set_target_properties(davore-netcdf PROPERTIES
  PREFIX ""
  LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)
target_compile_options(davore-netcdf PRIVATE -fno-semantic-interposition)
target_include_directories(davore-netcdf PRIVATE src)
target_link_libraries(davore-netcdf PRIVATE PkgConfig::NETCDF PkgConfig::HDF5 PkgConfig::LIBDEFLATE Threads::Threads)
# Every symbol resolved when the module is linked, but for the sanitizers'
# runtime, which the program that loads it holds.
if(NOT DAVORE_SANITIZE AND NOT DAVORE_FUZZ)
  target_link_options(davore-netcdf PRIVATE -Wl,--no-undefined)
endif()

target_compile_definitions(davorecore PUBLIC DAVORE_NETCDF)
target_link_libraries(davorecore PUBLIC ${CMAKE_DL_LIBS})
# Whatever can make a NetCDF output needs the module built.
add_dependencies(davorecore davore-netcdf)

# The Debian package that holds the NetCDF library, named in the message of a
# machine that lacks it.
find_library(DAVORE_NETCDF_LIBRARY NAMES netcdf HINTS ${NETCDF_LIBRARY_DIRS})
find_program(DAVORE_DPKG_QUERY dpkg-query)
if(DAVORE_NETCDF_LIBRARY AND DAVORE_DPKG_QUERY)
  file(REAL_PATH "${DAVORE_NETCDF_LIBRARY}" netcdfFile)
  execute_process(COMMAND ${DAVORE_DPKG_QUERY} -S "${netcdfFile}" OUTPUT_VARIABLE netcdfOwner ERROR_QUIET
                  RESULT_VARIABLE netcdfOwnerFound)
  if(netcdfOwnerFound EQUAL 0 AND netcdfOwner MATCHES "^([a-z0-9.+-]+)[:,]")
    set(DAVORE_NETCDF_PACKAGE ${CMAKE_MATCH_1})
    target_compile_definitions(davorecore PRIVATE DAVORE_NETCDF_PACKAGE="${DAVORE_NETCDF_PACKAGE}")
  endif()
endif()

file(RELATIVE_PATH moduleFromProgram "${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}"
     "${CMAKE_INSTALL_PREFIX}/${DAVORE_NETCDF_MODULE_DIR}")
set_property(SOURCE src/outputs/netcdf/netcdfExport.cpp APPEND PROPERTY COMPILE_DEFINITIONS
             DAVORE_NETCDF_MODULE_FROM_PROGRAM="${moduleFromProgram}")

# Makes `target`, installed in the folder `installDir` under the prefix (or
# built in its own folder), find the module through its run path.
function(davore_finds_netcdf_module target installDir)
  file(RELATIVE_PATH toModule "${CMAKE_INSTALL_PREFIX}/${installDir}"
       "${CMAKE_INSTALL_PREFIX}/${DAVORE_NETCDF_MODULE_DIR}")
  set_target_properties(${target} PROPERTIES
    BUILD_RPATH "${PROJECT_BINARY_DIR}"
    INSTALL_RPATH "$ORIGIN/${toModule}")
endfunction()

# Installation: headers, shared libraries, CMake package (Pixvane::PixvaneDll,
# and the components Steps and Files: Pixvane::PixvaneSteps,
# Pixvane::PixvaneFiles), pkg-config files; on Windows builds, a release
# archive per bitness.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS PixvaneDll EXPORT PixvaneTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/pixvane.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(PIXVANE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Pixvane)
install(EXPORT PixvaneTargets NAMESPACE Pixvane:: DESTINATION ${PIXVANE_CMAKE_DIR})
# The layers above the library, each a component of the package with its
# header and .pc file: Steps everywhere, Files where it is built.
set(PIXVANE_COMPONENTS "")
foreach(_component IN ITEMS Steps Files)
  string(TOLOWER ${_component} _lower)
  if(NOT TARGET Pixvane${_component})
    continue()
  endif()
  list(APPEND PIXVANE_COMPONENTS ${_component})
  install(TARGETS Pixvane${_component} EXPORT Pixvane${_component}Targets
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/include/pixvane_${_lower}.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(EXPORT Pixvane${_component}Targets NAMESPACE Pixvane:: DESTINATION ${PIXVANE_CMAKE_DIR})
endforeach()
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/PixvaneConfig.cmake.in
  ${PROJECT_BINARY_DIR}/PixvaneConfig.cmake INSTALL_DESTINATION ${PIXVANE_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/PixvaneConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/PixvaneConfig.cmake ${PROJECT_BINARY_DIR}/PixvaneConfigVersion.cmake
  DESTINATION ${PIXVANE_CMAKE_DIR})

# The .pc file finds the prefix from its own folder: as many ".." as the
# pkgconfig folder is deep below it (lib/pkgconfig: 2; lib/x86_64-linux-gnu/pkgconfig: 3).
set(_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  message(FATAL_ERROR "pixvane.pc is relocatable only with a relative CMAKE_INSTALL_LIBDIR")
endif()
string(REGEX REPLACE "[^/]+" ".." PIXVANE_PC_UP "${_pc_dir}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/pixvane.pc.in ${PROJECT_BINARY_DIR}/pixvane.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/pixvane.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
foreach(_component IN LISTS PIXVANE_COMPONENTS)
  string(TOLOWER ${_component} PIXVANE_PC_COMPONENT)
  set(PIXVANE_PC_LIBRARY Pixvane${_component})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/pixvane-component.pc.in
    ${PROJECT_BINARY_DIR}/pixvane-${PIXVANE_PC_COMPONENT}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pixvane-${PIXVANE_PC_COMPONENT}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/pixvane)

if(WIN32)
  # PixvaneDll-<version>-win64.zip / -win32.zip: what a Windows developer
  # needs, whatever compiler they use (MSVC makes its import library from
  # the .def with lib /def:PixvaneDll.def).
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(_bits win32)
  else()
    set(_bits win64)
  endif()
  set(_def ${PIXVANE_DEF_FILE})
  set(_name PixvaneDll-${PROJECT_VERSION}-${_bits})
  set(_stage ${PROJECT_BINARY_DIR}/release/${_name})
  add_custom_target(release-archive
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${_stage}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_stage}/bin ${_stage}/lib ${_stage}/include
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:PixvaneDll> $<TARGET_FILE:PixvaneSteps> ${_stage}/bin/
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_LINKER_FILE:PixvaneDll> $<TARGET_LINKER_FILE:PixvaneSteps> ${_stage}/lib/
    COMMAND ${CMAKE_COMMAND} -E copy ${_def} ${_stage}/lib/PixvaneDll.def
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/include/pixvane.h
            ${PROJECT_SOURCE_DIR}/include/pixvane_steps.h ${_stage}/include/
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/LICENSE ${_stage}/
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/packaging/README-windows.txt ${_stage}/README.txt
    COMMAND ${CMAKE_COMMAND} -E chdir ${PROJECT_BINARY_DIR}/release
            ${CMAKE_COMMAND} -E tar cf ${PROJECT_BINARY_DIR}/${_name}.zip --format=zip ${_name}
    DEPENDS PixvaneDll PixvaneSteps
    BYPRODUCTS ${PROJECT_BINARY_DIR}/${_name}.zip
    COMMENT "Windows release archive ${_name}.zip"
    VERBATIM)
endif()

# Reference documentation from the header's comments, where Doxygen is installed.
find_package(Doxygen QUIET)
if(DOXYGEN_FOUND)
  set(DOXYGEN_PROJECT_NAME Pixvane)
  set(DOXYGEN_PROJECT_NUMBER ${PROJECT_VERSION})
  set(DOXYGEN_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/doc)
  set(DOXYGEN_GENERATE_LATEX NO)
  set(DOXYGEN_OPTIMIZE_OUTPUT_FOR_C YES)
  set(DOXYGEN_EXTRACT_ALL NO)
  set(DOXYGEN_WARN_IF_UNDOCUMENTED NO)
  set(DOXYGEN_WARN_AS_ERROR NO)
  set(DOXYGEN_PREDEFINED "PIXVANE_API=" "PIXVANE_EXPORT=" "PIXVANE_DOXYGEN=1")
  set(DOXYGEN_ENABLE_PREPROCESSING YES)
  set(DOXYGEN_MACRO_EXPANSION YES)
  set(DOXYGEN_USE_MDFILE_AS_MAINPAGE ${PROJECT_SOURCE_DIR}/docs/reference.md)
  doxygen_add_docs(docs ${PROJECT_SOURCE_DIR}/include/pixvane.h ${PROJECT_SOURCE_DIR}/docs/reference.md
    COMMENT "HTML reference in ${PROJECT_BINARY_DIR}/doc/html")
endif()

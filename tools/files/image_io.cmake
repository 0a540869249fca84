# The image file readers and writers as one static library: linked by the
# program's library, by the tests that call them directly and, over the
# instrumented library objects, by the decoder fuzz target.
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
find_package(TIFF REQUIRED)
find_package(GIF REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET libwebp libwebpmux libwebpdemux)

set(PIXVANE_IMAGE_IO_DIR ${CMAKE_CURRENT_LIST_DIR})

# name: the new target; library: PixvaneDll, or pixvane_static for the fuzz
# build. STEPS target: the step layer to link for its pictures; without it
# (the fuzz build) its picture code is built in, over `library`.
function(pixvane_add_image_io name library)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "STEPS" "")
  set(d ${PIXVANE_IMAGE_IO_DIR})
  if(arg_STEPS)
    set(pictures "")
  else()
    set(pictures ${d}/../steps/picture.cpp)
  endif()
  add_library(${name} STATIC
    ${pictures} ${d}/input.cpp ${d}/image_io.cpp ${d}/formats.cpp ${d}/animation.cpp ${d}/exif.cpp ${d}/metadata.cpp
    ${d}/row_stream.cpp ${d}/png_io.cpp ${d}/jpeg_io.cpp ${d}/crew.cpp ${d}/jpeg_scan.cpp ${d}/jpeg_bands.cpp ${d}/jpeg_band_read.cpp ${d}/bmp_io.cpp ${d}/webp_io.cpp ${d}/tiff_io.cpp ${d}/gif_io.cpp ${d}/quantize.cpp)
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_include_directories(${name} PUBLIC ${d} ${d}/../steps)
  target_link_libraries(${name} PUBLIC ${arg_STEPS} ${library} Threads::Threads PNG::PNG JPEG::JPEG TIFF::TIFF GIF::GIF PkgConfig::WEBP)
  target_compile_options(${name} PRIVATE -Wall -Wextra)
endfunction()

# Speed of the image codecs, as ratios against references run in the same process on the same
# data: the Group 4 coder against libtiff's CCITT codec, the JPEG file class against libjpeg-turbo
# called directly. libtiff (cross-built for x86_64 by tools/build-deps.sh) is linked into this
# program only; it is built in the 64-bit tree, where benchmarks and tests run.
get_filename_component(KT_LIBTIFF_DIR ${KT_DEPS_DIR}/../libtiff-x86_64 ABSOLUTE)
if(NOT KT_IS_X86 AND EXISTS ${KT_LIBTIFF_DIR}/lib/libtiff.a AND TARGET kt_libjpeg)
  kt_add_exe(codec_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench/codec_bench.cpp
    LIBS kt_base kt_libjpeg ${KT_LIBTIFF_DIR}/lib/libtiff.a)
  target_include_directories(codec_bench PRIVATE ${KT_LIBTIFF_DIR}/include)
endif()

# Benchmark of the image object's pixel loops (bash tools/run.sh bench). Not a test: it reports
# ratios against memcpy and against a naive pixel loop measured in the same run.
if(KT_BUILD_TESTS)
  kt_add_exe(base_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/image_bench.cpp LIBS kt_base)
endif()

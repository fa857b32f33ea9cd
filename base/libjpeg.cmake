# The JPEG file class encodes and decodes through libjpeg-turbo, linked in statically.
target_link_libraries(kt_base PUBLIC kt_libjpeg)

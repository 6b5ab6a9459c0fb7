# libusb-1.0 for the Windows build: a DLL, so that a user may put another build of it
# beside the programs as its licence (LGPL-2.1) allows. Its import library is linked by
# its path, since the programs link with -static, under which an -l finds archives only.
# Defines the imported target brisel_libusb and BRISEL_LIBUSB_DLL; needs LIBUSB_* from
# pkg_check_modules(LIBUSB ... libusb-1.0).
find_file(BRISEL_LIBUSB_DLL libusb-1.0.dll PATHS ${LIBUSB_PREFIX}/bin NO_DEFAULT_PATH REQUIRED)
find_file(BRISEL_LIBUSB_IMPLIB libusb-1.0.dll.a PATHS ${LIBUSB_PREFIX}/lib NO_DEFAULT_PATH REQUIRED)
add_library(brisel_libusb SHARED IMPORTED GLOBAL)
set_target_properties(brisel_libusb PROPERTIES
  IMPORTED_LOCATION ${BRISEL_LIBUSB_DLL}
  IMPORTED_IMPLIB ${BRISEL_LIBUSB_IMPLIB}
  INTERFACE_INCLUDE_DIRECTORIES "${LIBUSB_INCLUDE_DIRS}")

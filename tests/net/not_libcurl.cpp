// A library that carries libcurl's file name and none of its entry points.
extern "C" int wk_not_libcurl() {
    return 0;
}

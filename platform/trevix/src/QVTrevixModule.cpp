// The framework's shared library: everything of the stand-in's archive, and the version it reports.

extern "C" const char QVTrevixVersionString[] = "QVTrevix 1.0";

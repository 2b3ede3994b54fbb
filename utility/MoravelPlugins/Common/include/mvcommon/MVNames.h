#pragma once
// The scan-destination plug-ins each carry the classes of this folder under a name of their own: the
// class name and a suffix of the plug-in ("_DDF" for the network folder, "_StoE" for e-mail). One
// source, compiled once per plug-in with MV_SUFFIX set (the library mv_common_library makes):
//
//   class MV_NAME(FSNodeInfo) ...          FSNodeInfo_DDF in the folder plug-in
//   MV_CLASS_STRING(FSNodeInfo)            "FSNodeInfo_DDF", the runtime's name of the class

#ifndef MV_SUFFIX
#error "MV_SUFFIX names the plug-in's class suffix (_DDF, _StoE)"
#endif

#define MV_CAT_(a, b) a##b
#define MV_CAT(a, b) MV_CAT_(a, b)
#define MV_NAME(base) MV_CAT(base, MV_SUFFIX)
#define MV_STRING_(x) #x
#define MV_STRING(x) MV_STRING_(x)
#define MV_CLASS_STRING(base) MV_STRING(MV_NAME(base))
// Registers a class of this folder by its runtime name (in one source of the class).
#define MV_REGISTER_CLASS(base)                                                                              \
    [[maybe_unused]] static const bool MV_CAT(mvRegistered_, base) =                                         \
        QVRegisterClass(MV_NAME(base)::classObject())

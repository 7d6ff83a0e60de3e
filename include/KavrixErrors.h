// Result codes of the recognition engine. Shared by every build of the engine
// and by the server, which passes any non-zero code to the caller unchanged.
#pragma once

namespace KAVRIX {

enum class KavrixErrors : int {
    KV_OBJECTNULL = -1,
    KV_OK = 0,
    KV_TRTENGINELOADERROR = 1,
    KV_COPYTOGPUMEMERROR = 2,
    KV_INFERENCEFAIL = 3,
    KV_GETFROMGPUERROR = 4,
    KV_CONFIGNOTFOUNDORDAMAGED = 5,
    KV_NOIMAGES = 6,
    KV_IMAGENOT8U = 7,
    KV_TEMPLATELOADFALSE = 8,
    KV_ADDIMGCANNTDECODE = 11,
    KV_ADDIMGBUFFERFULL = 12,
    KV_ADDIMGNOTEQUALBATCH = 13,
    KV_OUTJSONBUFFERSMALL = 14,
    KV_OPENVINOLOADERROR = 15,
    KV_NEEDONLYBATCHSIZE1 = 16,
    KV_WRONGTYPEEMERSERV = 17,
    KV_TRAJECTORYVERTICALLINES = 18,
    KV_TRAJECTORYNOTPARALLELLINES = 19,
    KV_MEMINDEXWRONGVALUE = 20,
    KV_ONNXRUNTIMELOADERROR = 21,
    KV_BIGMODELNOTLOADED = 22,
};

}  // namespace KAVRIX

#include "TorchRuntime.h"

#include <dlfcn.h>
#include <unistd.h>

#include <iostream>
#include <mutex>
#include <stdexcept>

namespace kavrix {
namespace {

// Process-wide: the plug-in, loaded on first use and never unloaded
// (libtorch does not survive being unloaded). pluginMake and pluginError are
// written only by loadPlugin, inside call_once(pluginOnce), and read only
// after that call_once returns, which orders the reads after the writes.
std::once_flag pluginOnce;
MakeTorchNetwork pluginMake = nullptr;
std::string pluginError;
bool pluginBroken = false;  // the plug-in's file is there, yet it did not load

void loadPlugin() {
    const std::string path = engineFolder() + "/" + torchPluginFile;
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* e = dlerror();
        pluginError = "the torch runtime cannot be loaded (" + std::string(e ? e : path) + ")";
        pluginBroken = access(path.c_str(), F_OK) == 0;
        return;
    }
    pluginMake = reinterpret_cast<MakeTorchNetwork>(dlsym(handle, makeTorchNetworkSymbol));
    if (!pluginMake) {
        pluginError = path + " has no " + makeTorchNetworkSymbol;
        pluginBroken = true;
    }
}

// Process-wide, like the plug-in: the notice below is given once.
std::once_flag brokenNoticeOnce;

}  // namespace

Runtime bestRuntime() {
    std::call_once(pluginOnce, loadPlugin);
    // A site without libtorch has no plug-in and runs on OpenCV as meant. A
    // plug-in that is there but does not load (libtorch missing or of
    // another version) is a broken install whose engines would run at about
    // twice the CPU with nothing to say why, so it is said, once.
    if (!pluginMake && pluginBroken) {
        std::call_once(brokenNoticeOnce, [] {
            std::cerr << "[kavrix] " << pluginError << ": engines whose config names no \"runtime\" run on OpenCV"
                      << std::endl;
        });
    }
    return pluginMake ? Runtime::Torch : Runtime::OpenCv;
}

std::unique_ptr<Network> loadTorchNetwork(const std::string& path, int threads, TorchGraph graph) {
    std::call_once(pluginOnce, loadPlugin);
    if (!pluginMake) throw std::runtime_error(pluginError);
    std::string why;
    std::unique_ptr<Network> network(pluginMake(path.c_str(), threads, graph, &why));
    if (!network) throw std::runtime_error(why);
    return network;
}

}  // namespace kavrix

#include "TorchRuntime.h"

#include <dlfcn.h>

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

void loadPlugin() {
    const std::string path = engineFolder() + "/" + torchPluginFile;
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* e = dlerror();
        pluginError = "the torch runtime cannot be loaded (" + std::string(e ? e : path) + ")";
        return;
    }
    pluginMake = reinterpret_cast<MakeTorchNetwork>(dlsym(handle, makeTorchNetworkSymbol));
    if (!pluginMake) pluginError = path + " has no " + makeTorchNetworkSymbol;
}

}  // namespace

Runtime bestRuntime() {
    std::call_once(pluginOnce, loadPlugin);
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

// The torch runtime lives in a plug-in library, libkavrix_torch.so, beside
// the engine's own file. libtorch brings about 280 shared libraries and
// 150 MB of resident memory into a process, so it is loaded only by an engine
// configured to use it; the plug-in is built where libtorch is installed.
#pragma once

#include <memory>
#include <string>

#include "EngineConfig.h"
#include "Network.h"

namespace kavrix {

// The plug-in's one entry point. It returns a new network, or null with the
// reason in `why`; exceptions do not cross it.
// `threads` sizes libtorch's process-wide pool, as the config's threads do
// OpenCV's; `graph` is how the network runs (Network.h).
using MakeTorchNetwork = Network* (*)(const char* path, int threads, TorchGraph graph, std::string* why);
inline constexpr const char* makeTorchNetworkSymbol = "kavrixMakeTorchNetwork";
inline constexpr const char* torchPluginFile = "libkavrix_torch.so";

// Loads a TorchScript network through the plug-in, loading the plug-in on
// first use. Throws std::runtime_error when the plug-in is missing or the
// file cannot be loaded.
std::unique_ptr<Network> loadTorchNetwork(const std::string& path, int threads, TorchGraph graph);

// The runtime of a config that names none: libtorch where its plug-in is
// beside the engine and loads (the same readings at about 0.4 of OpenCV's
// CPU), else OpenCV, so a site without libtorch still runs. Loads the
// plug-in on the first call.
Runtime bestRuntime();

}  // namespace kavrix

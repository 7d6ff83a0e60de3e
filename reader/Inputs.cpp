/*
 * Expands the given paths into one flat list of images, then loads the bytes of one entry at a
 * time. A folder that cannot be listed stays in the list with its reason, which readInput hands
 * back without touching the disk. Entries keep the order of the arguments and duplicates stay, so
 * a file named twice is read twice.
 */
#include "Inputs.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iterator>

#include "ReadBytes.h"

namespace fs = std::filesystem;

namespace kavrix_read {

namespace {

// The formats the engine decodes (see engine/README.md).
bool hasImageExtension(const fs::path& path) {
    static const char* const extensions[] = {".jpg", ".jpeg", ".png", ".bmp", ".webp",
                                             ".pbm", ".pgm",  ".ppm", ".pnm"};
    std::string ext = path.extension().string();
    // A non-ASCII byte may be a negative char, which std::tolower must not be given, hence the
    // unsigned char.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::find(std::begin(extensions), std::end(extensions), ext) != std::end(extensions);
}

template <typename Iterator>
void collectImages(Iterator it, std::vector<std::string>& found, std::error_code& ec) {
    for (; !ec && it != Iterator(); it.increment(ec)) {
        // Kept apart from ec, so an entry that cannot be examined is skipped and the listing goes
        // on.
        std::error_code statEc;
        if (it->is_regular_file(statEc) && hasImageExtension(it->path())) found.push_back(it->path().string());
    }
}

void listFolder(const std::string& folder, bool recursive, std::vector<Input>& out) {
    std::vector<std::string> found;
    std::error_code ec;
    if (recursive) {
        collectImages(fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, ec),
                      found, ec);
    } else {
        collectImages(fs::directory_iterator(folder, ec), found, ec);
    }
    if (ec) {
        out.push_back({folder, false, "cannot list the folder: " + ec.message()});
        return;
    }
    // Directory order is unspecified. The sort compares bytes, so img10.png comes before img2.png.
    std::sort(found.begin(), found.end());
    for (auto& f : found) out.push_back({std::move(f), false, ""});
}

}  // namespace

std::vector<Input> listInputs(const std::vector<std::string>& paths, bool recursive) {
    std::vector<Input> out;
    for (const std::string& path : paths) {
        std::error_code ec;
        if (path == "-") {
            out.push_back({path, true, ""});
        } else if (fs::is_directory(path, ec)) {
            listFolder(path, recursive, out);
        } else {
            // A missing path lands here too, as is_directory is false on error; readInput then
            // reports it.
            out.push_back({path, false, ""});
        }
    }
    return out;
}

bool readInput(const Input& input, std::string& bytes, std::string& why) {
    if (!input.problem.empty()) {
        why = input.problem;
        return false;
    }
    return input.standardInput ? readStreamBytes(STDIN_FILENO, bytes, why) : readFileBytes(input.name, bytes, why);
}

}  // namespace kavrix_read

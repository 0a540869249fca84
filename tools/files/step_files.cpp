/*
 * Loads the files named by step options into those options' own values, replacing nothing else in
 * the steps. Kernel files are read as capped text and then parsed, while pictures go through
 * ReadImage. The first failure ends the walk, and values filled before it stay filled.
 */
#include "step_files.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>

namespace px::files { using namespace px::steps;

namespace {

// A kernel file is read once and no further than any kernel can need: a
// 31 x 31 kernel of seven-digit weights with comments fits many times over.
constexpr size_t kMaxKernelFile = size_t{1} << 20;

bool ReadKernelFile(const std::string &path, std::string *text, std::string *why) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *why = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    // The extra byte tells a file of exactly 1 MiB, which passes, from a longer one, without
    // asking for the file's size.
    text->resize(kMaxKernelFile + 1);
    in.read(text->data(), static_cast<std::streamsize>(text->size()));
    // Reaching the end early sets eof and fail but not bad, so a short file is no error and gcount
    // gives its length.
    if (in.bad()) {
        *why = std::string("cannot read: ") + std::strerror(errno);
        return false;
    }
    text->resize(static_cast<size_t>(in.gcount()));
    if (text->size() > kMaxKernelFile) {
        *why = "more than 1 MiB, too large for a kernel";
        return false;
    }
    return true;
}

}  // namespace

ParseStatus ReadStepFiles(std::vector<Step> *steps, std::string *error) {
    for (Step &step : *steps) {
        for (const OptionSpec &o : step.def->options) {
            // Options not given are skipped before Set is called on them.
            if ((o.kind != Kind::Image && o.kind != Kind::KernelFile) || !step.args.Of(o).given) continue;
            Value &v = step.args.Set(o);
            const std::string where = std::string(step.def->name) + ": --" + o.name + ": ";
            std::string why;
            if (o.kind == Kind::KernelFile) {
                std::string content;
                if (!ReadKernelFile(v.text, &content, &why) || !ParseKernel(content, &v.kernel, &why)) {
                    *error = where + v.text + ": " + why;
                    return ParseStatus::FileError;
                }
                continue;
            }
            auto picture = std::make_shared<Picture>();
            if (!ReadImage(v.text, picture.get(), nullptr, &why)) {
                *error = where + v.text + ": " + why;
                return ParseStatus::FileError;
            }
            v.image = picture;
        }
    }
    return ParseStatus::Ok;
}
}  // namespace px::files

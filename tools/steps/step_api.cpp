// The C interface of pixvane_steps.h over the step registry. Every argument
// goes through the checks the command's parser makes of an option's value,
// so that a caller is refused exactly as the command refuses the same words.
#include "pixvane_steps.h"

#include "c_message.h"
#include "steps.h"

#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

using namespace px::steps;

namespace {

// A file is the command's to read; the step layer takes the picture or the
// kernel itself, so an option naming a file is not offered here.
bool Offered(const OptionSpec &o) { return o.kind != Kind::KernelFile; }

struct OptionTable {
    const OptionSpec *option;
    std::vector<const char *> words;  // the choices as the interface hands them out
    std::vector<int32_t> values;
};
struct StepTable {
    const StepSpec *def;
    std::vector<OptionTable> options;
};

// Made once from the registry, whose strings it points into: both live as
// long as the module.
const std::vector<StepTable> &Tables() {
    static const std::vector<StepTable> tables = [] {
        std::vector<StepTable> out;
        for (const StepSpec *s : AllSteps()) {
            StepTable t{s, {}};
            for (const OptionSpec &o : s->options) {
                if (!Offered(o)) continue;
                OptionTable ot{&o, {}, {}};
                for (const Choice &c : o.choices) {
                    ot.words.push_back(c.word);
                    ot.values.push_back(c.value);
                }
                t.options.push_back(std::move(ot));
            }
            out.push_back(std::move(t));
        }
        return out;
    }();
    return tables;
}

int32_t KindOf(Kind kind) {
    switch (kind) {
        case Kind::Integer: return PIXVANE_OPTION_INTEGER;
        case Kind::Real: return PIXVANE_OPTION_REAL;
        case Kind::Choice: return PIXVANE_OPTION_CHOICE;
        case Kind::Colour: return PIXVANE_OPTION_COLOUR;
        case Kind::Size: return PIXVANE_OPTION_SIZE;
        case Kind::Scale: return PIXVANE_OPTION_SCALE;
        case Kind::Position: return PIXVANE_OPTION_POSITION;
        case Kind::Image: return PIXVANE_OPTION_IMAGE;
        case Kind::Kernel:
        case Kind::KernelFile: return PIXVANE_OPTION_KERNEL;
        case Kind::Flag: return PIXVANE_OPTION_FLAG;
        case Kind::Text: return PIXVANE_OPTION_TEXT;
    }
    return PIXVANE_OPTION_TEXT;
}

// Whether the step, with the options it was given, draws random numbers.
bool DrawsRandom(const Step &step) {
    for (const OptionSpec &o : step.def->options)
        if (o.draws_random && step.args.Of(o).given) return true;
    return false;
}

// In a handler: the exception being handled as the caller's message.
void FailedWith(char *message, size_t size) {
    try {
        throw;
    } catch (const std::bad_alloc &) {
        CopyMessage("out of memory", message, size);
    } catch (const std::exception &e) {
        CopyMessage(e.what(), message, size);
    } catch (...) {
        CopyMessage("the step failed", message, size);
    }
}

// One IMAGE argument: the caller's picture, read where it is. The same
// handle as the picture worked on is copied, so that no library call reads
// pixels it is writing.
bool TakeImage(const StepSpec &def, const OptionSpec &o, const PixvaneStepArg &arg, DIBHandle target, Step *step,
               std::string *error) {
    const auto where = [&] { return std::string(def.name) + ": --" + o.name; };
    if (arg.value) {
        *error = where() + " takes a picture (the argument's image), not a file name";
        return false;
    }
    Value &v = step->args.Set(o);
    if (v.given) {
        *error = where() + " is given twice";
        return false;
    }
    Picture borrowed = Picture::Borrowed(arg.image);
    if (!borrowed) {
        *error = where() + ": not a valid image";
        return false;
    }
    auto image = std::make_shared<Picture>(arg.image == target ? borrowed.Copy() : std::move(borrowed));
    if (!*image) throw std::bad_alloc();
    image->set_flags(PictureFlagsFromBits(arg.image_flags));
    v.given = true;
    v.image = std::move(image);
    return true;
}

// The step called `name` with the caller's arguments, checked as the command
// checks its words. `target` is the picture it is to run on, if any. The
// step has no words: they would be made for no one to read.
bool BuildStep(const char *name, const PixvaneStepArg *args, int32_t count, DIBHandle target, Step *step,
               std::string *error) {
    const StepSpec *def = name ? FindStep(name) : nullptr;
    if (!def) {
        *error = name ? UnknownStepName(name) : "no step named";
        return false;
    }
    if (count < 0 || (count > 0 && !args)) {
        *error = std::string(def->name) + ": the arguments are missing";
        return false;
    }
    step->def = def;
    step->args.def = def;
    for (int32_t i = 0; i < count; ++i) {
        const PixvaneStepArg &arg = args[i];
        if (!arg.name) {
            *error = std::string(def->name) + ": an argument has no name";
            return false;
        }
        // "--name=value" is the command's; here a name holding '=' is
        // refused as the command refuses the name before it.
        const OptionSpec *o = nullptr;
        for (const OptionSpec &candidate : def->options)
            if (candidate.name[0] == arg.name[0] && std::strcmp(arg.name, candidate.name) == 0 && Offered(candidate))
                o = &candidate;
        if (!o || std::strchr(arg.name, '=')) {
            *error = UnknownOptionMessage(*def, std::string("--") + arg.name);
            return false;
        }
        const bool ok = o->kind == Kind::Image
                            ? TakeImage(*def, *o, arg, target, step, error)
                            : TakeOptionValue(*def, *o, arg.value != nullptr, arg.value ? arg.value : "", &step->args,
                                              nullptr, error) == ParseStatus::Ok;
        if (!ok) return false;
    }
    return FinishStep(step, error);
}

}  // namespace

extern "C" {

int32_t PixvaneStepCount(void) {
    try {
        return static_cast<int32_t>(Tables().size());
    } catch (...) {
        return 0;
    }
}

int32_t PixvaneStepAt(int32_t index, PixvaneStepInfo *info) {
    try {
        const auto &tables = Tables();
        if (!info || index < 0 || static_cast<size_t>(index) >= tables.size()) return 0;
        const StepTable &t = tables[static_cast<size_t>(index)];
        info->name = t.def->name;
        info->summary = t.def->summary;
        info->notes = t.def->notes;
        info->positional = t.def->positional;
        info->option_count = static_cast<int32_t>(t.options.size());
        info->example_count = static_cast<int32_t>(t.def->examples.size());
        info->in_place = t.def->in_place ? 1 : 0;
        return 1;
    } catch (...) {
        return 0;
    }
}

int32_t PixvaneFindStep(const char *name) {
    try {
        const StepSpec *def = name ? FindStep(name) : nullptr;
        const auto &tables = Tables();
        for (size_t i = 0; def && i < tables.size(); ++i)
            if (tables[i].def == def) return static_cast<int32_t>(i);
    } catch (...) {
    }
    return -1;
}

int32_t PixvaneStepOption(int32_t step, int32_t option, PixvaneOptionInfo *info) {
    try {
        const auto &tables = Tables();
        if (!info || step < 0 || static_cast<size_t>(step) >= tables.size()) return 0;
        const auto &options = tables[static_cast<size_t>(step)].options;
        if (option < 0 || static_cast<size_t>(option) >= options.size()) return 0;
        const OptionTable &t = options[static_cast<size_t>(option)];
        const OptionSpec &o = *t.option;
        info->name = o.name;
        info->kind = KindOf(o.kind);
        info->required = IsRequired(o) ? 1 : 0;
        info->meta = o.meta;
        info->help = o.help;
        info->default_text = o.fallback && *o.fallback ? o.fallback : nullptr;
        const bool ranged = o.kind == Kind::Integer || o.kind == Kind::Real;
        info->min = ranged ? o.min : 0;
        info->max = ranged ? o.max : 0;
        info->choice_count = static_cast<int32_t>(t.words.size());
        info->choice_words = t.words.empty() ? nullptr : t.words.data();
        info->choice_values = t.values.empty() ? nullptr : t.values.data();
        return 1;
    } catch (...) {
        return 0;
    }
}

const char *PixvaneStepExample(int32_t step, int32_t example) {
    try {
        const auto &tables = Tables();
        if (step < 0 || static_cast<size_t>(step) >= tables.size()) return nullptr;
        const auto &examples = tables[static_cast<size_t>(step)].def->examples;
        if (example < 0 || static_cast<size_t>(example) >= examples.size()) return nullptr;
        return examples[static_cast<size_t>(example)].words;
    } catch (...) {
        return nullptr;
    }
}

DIBHandle PixvaneCopyImage(DIBHandle image) {
    try {
        const Picture source = Picture::Borrowed(image);
        if (!source) return nullptr;
        Picture copy = source.Copy();
        return copy.release();
    } catch (...) {
        return nullptr;
    }
}

int32_t PixvaneCheckStep(const char *step, const PixvaneStepArg *args, int32_t count, char *message,
                         size_t message_size) {
    try {
        Step parsed;
        std::string error;
        const bool ok = BuildStep(step, args, count, nullptr, &parsed, &error);
        CopyMessage(ok ? "" : error, message, message_size);
        return ok ? 1 : 0;
    } catch (...) {
        FailedWith(message, message_size);
    }
    return 0;
}

DIBHandle PixvaneRunStep(DIBHandle image, int32_t *flags, const char *step, const PixvaneStepArg *args,
                         int32_t count, int64_t max_pixels, char *message, size_t message_size) {
    try {
        Picture picture = Picture::Borrowed(image);
        if (!picture) {
            CopyMessage("not a valid image", message, message_size);
            return nullptr;
        }
        std::vector<Step> steps(1);
        std::string error;
        if (!BuildStep(step, args, count, image, &steps[0], &error)) {
            CopyMessage(error, message, message_size);
            return nullptr;
        }
        picture.set_flags(PictureFlagsFromBits(flags ? *flags : 0));
        bool ran = false;
        const auto run = [&] { ran = RunPipeline(steps, picture, &error, max_pixels < 0 ? 0 : max_pixels); };
        if (DrawsRandom(steps[0])) {
            std::exception_ptr failure;
            std::thread([&] {
                try {
                    run();
                } catch (...) {
                    failure = std::current_exception();
                }
            }).join();
            if (failure) std::rethrow_exception(failure);
        } else {
            run();
        }
        if (!ran) {
            CopyMessage(error, message, message_size);
            return nullptr;
        }
        const bool in_place = steps[0].def->in_place;
        // A step that makes a new picture but left this one as it was still
        // gives the caller a handle of its own.
        Picture result = picture.get() == image && !in_place ? picture.Copy() : Picture();
        if (picture.get() == image && !in_place && !result) throw std::bad_alloc();
        if (flags) *flags = PictureFlagBits(picture.flags());
        CopyMessage("", message, message_size);
        return result ? result.release() : picture.release();
    } catch (...) {
        FailedWith(message, message_size);
    }
    return nullptr;
}

DIBHandle PixvaneRunStepLocked(PixvaneStepCall *call) {
    if (!call) return nullptr;
    DIBHandle out = PixvaneRunStep(call->image, &call->flags, call->step, call->args, call->count,
                                   call->max_pixels, call->message, call->message_size);
    if (!out || out == call->image) return out;
    // Locked before it is looked at, as the caller would lock it: on Windows
    // that pins the address handed back. A result made here is valid; the
    // checks keep a broken one from reaching the caller all the same.
    void *pixels = GlobalLock(out) ? PixvaneImagePixels(out, &call->width, &call->height) : nullptr;
    if (!pixels) {
        PixvaneFreeLocked(out);
        CopyMessage(std::string(call->step) + ": the result is no valid image", call->message, call->message_size);
        return nullptr;
    }
    call->pixels = pixels;
    return out;
}

void PixvaneFreeLocked(DIBHandle image) {
    if (!image) return;
    GlobalUnlock(image);
    FreeDIBHandle(image);
}

}  // extern "C"

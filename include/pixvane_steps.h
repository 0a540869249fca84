/*
 * pixvane_steps.h: the steps of the pixvane command as C functions
 * (PixvaneSteps, beside PixvaneDll).
 *
 * A step is one of the library's operations with named options in a user's
 * units ("blur --sigma 2", "resize 800x600^ --crop"), declared once in a
 * registry from which the command's parser and help, the Python package's
 * methods and the documentation are made. These functions list that
 * registry and run one step on an image with named arguments, checking them
 * exactly as the command does and refusing with the command's message.
 *
 * Every text this interface gives (names, help, messages) stays valid for as
 * long as the module is loaded; nothing here is to be freed by the caller.
 */
#ifndef PIXVANE_STEPS_H
#define PIXVANE_STEPS_H

#include "pixvane.h"

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(PIXVANE_STEPS_BUILD)
#define PIXVANE_STEPS_API __declspec(dllexport)
#else
#define PIXVANE_STEPS_API __declspec(dllimport)
#endif
#else
#define PIXVANE_STEPS_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* What is known of a picture's pixels without looking at them, carried from
 * the decoder through every step to the writer. GREY: every pixel has blue =
 * green = red; COLOUR: it came from a colour source and is written in colour
 * unlooked; OPAQUE: every fourth byte is 0. Neither GREY nor COLOUR: a writer
 * looks. */
#define PIXVANE_PICTURE_GREY 1
#define PIXVANE_PICTURE_COLOUR 2
#define PIXVANE_PICTURE_OPAQUE 4

/* How an option's value is written, in the command's words. */
typedef enum PixvaneOptionKind {
    PIXVANE_OPTION_INTEGER = 0,  /* a whole number within [min, max] */
    PIXVANE_OPTION_REAL = 1,     /* a number within [min, max] */
    PIXVANE_OPTION_CHOICE = 2,   /* one of the option's choice words */
    PIXVANE_OPTION_COLOUR = 3,   /* #rrggbb, rrggbb or #rgb */
    PIXVANE_OPTION_SIZE = 4,     /* an area: WxH, Wx, xH or N% */
    PIXVANE_OPTION_SCALE = 5,    /* a size to scale to: a SIZE, WxH! WxH^, then > or < */
    PIXVANE_OPTION_POSITION = 6, /* X,Y from the picture's top-left corner */
    PIXVANE_OPTION_IMAGE = 7,    /* a second picture: PixvaneStepArg.image */
    PIXVANE_OPTION_KERNEL = 8,   /* a square kernel: rows by ';', weights by ',' */
    PIXVANE_OPTION_FLAG = 9,     /* given or not; no value */
    PIXVANE_OPTION_TEXT = 10     /* any text that is not empty */
} PixvaneOptionKind;

typedef struct PixvaneStepInfo {
    const char *name;       /* as the command writes it: "blur" */
    const char *summary;    /* one line */
    const char *notes;      /* more help text, or NULL */
    const char *positional; /* the option that may be written without its name, or NULL */
    int32_t option_count;   /* options 0 .. option_count - 1 (PixvaneStepOption) */
    int32_t example_count;  /* examples 0 .. example_count - 1 (PixvaneStepExample) */
    /* Nonzero: the step changes the picture it is given (paste, blend, ...);
     * zero: it makes a new picture from it. */
    int32_t in_place;
} PixvaneStepInfo;

typedef struct PixvaneOptionInfo {
    const char *name;   /* as written after "--": "sigma" */
    int32_t kind;       /* a PixvaneOptionKind */
    int32_t required;   /* nonzero: a step without it is refused */
    const char *meta;   /* how the value is shown in help: "SIGMA" */
    const char *help;   /* one line */
    const char *default_text; /* the default as the command writes it, or NULL for none */
    double min, max;    /* the accepted range of INTEGER and REAL options */
    int32_t choice_count;             /* CHOICE: the words a value may be */
    const char *const *choice_words;  /* choice_count words */
    const int32_t *choice_values;     /* the value each word stands for */
} PixvaneOptionInfo;

/* The number of steps, and step `index` of them (0 .. count - 1) in the
 * order of the command's help: 1, or 0 for an index out of range. */
PIXVANE_STEPS_API int32_t PixvaneStepCount(void);
PIXVANE_STEPS_API int32_t PixvaneStepAt(int32_t index, PixvaneStepInfo *info);
/* The index of the step called `name`, or -1. */
PIXVANE_STEPS_API int32_t PixvaneFindStep(const char *name);
/* Option `option` of step `step`: 1, or 0 when either is out of range. An
 * option that names a file for the command to read (filter --kernel-file) is
 * not among them: the caller reads the file and gives what it holds. */
PIXVANE_STEPS_API int32_t PixvaneStepOption(int32_t step, int32_t option, PixvaneOptionInfo *info);
/* Example `example` of step `step` as the command's words after the input,
 * one space apart ("blur --sigma 2"), or NULL when either is out of range.
 * The first shows the step alone; a later one may chain other steps around
 * it ("gray normalize sharpen 2"). */
PIXVANE_STEPS_API const char *PixvaneStepExample(int32_t step, int32_t example);

/* A pixel-for-pixel copy of `image` (a new handle, freed with
 * FreeDIBHandle), or NULL for a handle that names no valid image or when
 * memory runs out. */
PIXVANE_STEPS_API DIBHandle PixvaneCopyImage(DIBHandle image);

/* One named argument of a step. */
typedef struct PixvaneStepArg {
    const char *name;    /* the option's name without "--" */
    const char *value;   /* its value as the command takes it; NULL for FLAG and IMAGE options */
    DIBHandle image;     /* IMAGE options: the picture (read, never taken over or changed) */
    int32_t image_flags; /* IMAGE options: its PIXVANE_PICTURE_ flags */
} PixvaneStepArg;

/* Checks `count` arguments for the step called `step` as the command does,
 * without running it: 1, or 0 with the command's message in `message`
 * (cut to message_size bytes, always terminated when message_size > 0). */
PIXVANE_STEPS_API int32_t PixvaneCheckStep(const char *step, const PixvaneStepArg *args, int32_t count,
                                           char *message, size_t message_size);

/* Runs the step called `step` on `image` with `count` named arguments; the
 * options not given take their defaults. `*flags` holds the image's
 * PIXVANE_PICTURE_ flags and is given the result's. A result of more than
 * `max_pixels` pixels (0: the library's limit alone) is refused before the
 * step runs.
 * A step that makes a new picture leaves `image` unchanged and returns the
 * new one (the caller frees it with FreeDIBHandle); an in_place step changes
 * `image` itself and returns it. NULL: refused or failed, with the reason in
 * `message`, and `image` unchanged. */
PIXVANE_STEPS_API DIBHandle PixvaneRunStep(DIBHandle image, int32_t *flags, const char *step,
                                           const PixvaneStepArg *args, int32_t count, int64_t max_pixels,
                                           char *message, size_t message_size);

/* PixvaneRunStep for a caller that keeps every picture it holds locked
 * (GlobalLock) for the picture's life, as a language binding does, with all
 * that goes in and comes out in one place: one foreign call per step instead
 * of a run, a lock and a look at the result's size. */
typedef struct PixvaneStepCall {
    /* Given, as to PixvaneRunStep. */
    DIBHandle image;
    const char *step;
    const PixvaneStepArg *args;
    int32_t count;
    int32_t flags; /* the image's PIXVANE_PICTURE_ flags; given the result's */
    int64_t max_pixels;
    char *message;
    size_t message_size;
    /* Given back for a new picture (not for an in_place step, whose picture
     * is the caller's and keeps its lock): where its pixels are and its
     * size, as PixvaneImagePixels says them. */
    void *pixels;
    int32_t width, height;
} PixvaneStepCall;

/* Runs the step as PixvaneRunStep does. A new picture comes back locked once,
 * with `pixels`, `width` and `height` set; free it with PixvaneFreeLocked. An
 * in_place step returns `image`. NULL: refused or failed, the reason in
 * `message`, `image` unchanged and nothing else to free. NULL `call`: NULL. */
PIXVANE_STEPS_API DIBHandle PixvaneRunStepLocked(PixvaneStepCall *call);

/* Unlocks a picture locked once (by PixvaneRunStepLocked, or GlobalLock) and
 * frees it, as GlobalUnlock and FreeDIBHandle; NULL does nothing. */
PIXVANE_STEPS_API void PixvaneFreeLocked(DIBHandle image);

#ifdef __cplusplus
}
#endif

#endif /* PIXVANE_STEPS_H */

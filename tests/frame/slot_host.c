/* A host that has none of our headers: only dlopen and the slot numbers.
 *
 * slot_host LIBRARY texts        prints "code warning text" for each of the engine's own statuses
 * slot_host LIBRARY read FOLDER  prints "path=contents" for each file; FOLDER is ASCII
 */

#include <dlfcn.h>
#include <locale.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Three reserved words after the type put the pointer at byte 8. The layout has to match what the
   engine fills in, since no header ties the two together. */
typedef struct {
    uint16_t type;
    uint16_t reserved[3];
    uint16_t* text;
} Value;

/* The first word of an object points to its table of functions; the slot picks one, which gets the
   object as its first argument. The compiler cannot check the types against the engine, so they
   must be right here. */
#define CALL(object, slot, types, ...) ((int32_t(*) types)(*(void***)(object))[slot])(object, ##__VA_ARGS__)
#define RELEASE(object) CALL(object, 2, (void*))
/* Ends the program with the line as its exit code, so that the calling test notices. */
#define MUST(status) ((status) == 0 ? (void)0 : exit(__LINE__))

static void PrintAndFree(uint16_t* text)
{
    /* The length in bytes is stored in the four bytes before the text, where the allocated block
       also begins: "ab" has 4 there and prints two units. */
    uint32_t* byteCount = (uint32_t*)text - 1;
    for (uint32_t at = 0; at < *byteCount / 2; ++at)
        printf("%lc", text[at]);
    free(byteCount);
}

static void PrintTexts(void* factory)
{
    static const uint32_t firsts[] = {0x00000001, 0x80004005, 0xA0030000, 0xE0030000};
    void* lookup;
    MUST(CALL(factory, 5, (void*, void**), &lookup));
    for (int range = 0; range < 4; ++range) {
        /* The first two entries stand for one status each, the others for all 65536 that share
           their upper half. Those without a text are skipped. */
        for (uint32_t code = firsts[range]; code <= firsts[range] + (range < 2 ? 0 : 0xFFFF); ++code) {
            uint16_t* text;
            uint32_t warning;
            if (CALL(lookup, 3, (void*, uint32_t, uint16_t**, uint32_t*), code, &text, &warning) == 0) {
                printf("%08X %u ", code, warning);
                PrintAndFree(text);
                printf("\n");
            }
        }
    }
    RELEASE(lookup);
}

static void PrintFiles(void* factory, const char* folder)
{
    static const uint8_t dynamicExtract[16] = {0x73, 0x56, 0x53, 0x3A, 0x5A, 0x46, 0x0F, 0x45,
                                               0xA2, 0xB8, 0x4E, 0x4B, 0x40, 0xE7, 0x58, 0x86};
    uint16_t path[260] = {0};
    /* Stops at 259 so that the last of the 260 zeros remains as the end. Widening each byte is
       right for ASCII only. */
    for (size_t at = 0; folder[at] && at < 259; ++at)
        path[at] = folder[at];

    void *items, *readers;
    uint32_t count;
    MUST(CALL(factory, 7, (void*, uint16_t*, void**, void*), path, &items, NULL));
    MUST(CALL(items, 0, (void*, const void*, void**), dynamicExtract, &readers));
    MUST(CALL(items, 6, (void*, uint32_t*), &count));
    for (uint32_t index = 0; index < count; ++index) {
        void* reader;
        char contents[100];
        uint32_t size;
        MUST(CALL(readers, 4, (void*, uint32_t, void**), index, &reader));
        if (CALL(reader, 3, (void*, uint64_t, uint32_t, void*, uint32_t*), 0, sizeof contents, contents,
                 &size) == 0) {
            Value name = {0};
            MUST(CALL(items, 7, (void*, uint32_t, uint32_t, Value*), index, 3, &name));
            PrintAndFree(name.text);
            /* The contents have no zero at their end, so the size limits what is printed; at most
               100 bytes are read. */
            printf("=%.*s\n", (int)size, contents);
        }
        RELEASE(reader);
    }
    RELEASE(readers);
    /* Release returns the references left, so this demands that none remain; readers must have
       been released before. */
    MUST(RELEASE(items));
}

int main(int argc, char** argv)
{
    /* Without a UTF-8 locale, %lc could not print letters beyond ASCII. */
    setlocale(LC_ALL, "C.UTF-8");
    void* library = dlopen(argv[1], RTLD_NOW);
    void* factory;
    MUST(((int32_t(*)(void**))dlsym(library, "GetFactory"))(&factory));
    if (argc == 3)
        PrintTexts(factory);
    else
        PrintFiles(factory, argv[3]);
    /* The factory's code is in the library, so the release precedes dlclose, whose result becomes
       the exit code. */
    RELEASE(factory);
    return dlclose(library);
}

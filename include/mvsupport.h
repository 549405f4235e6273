// SPDX-License-Identifier: Apache-2.0
/*
 * mvsupport: support services for machine-vision algorithm modules.
 *
 *   kes*   thread memory arenas: per-thread scratch memory handed out in
 *          stack order from 128 MiB blocks, shareable between threads,
 *          with a process-wide pass-through mode.
 *   cord*  coordinate frames: a tree of 2-D affine frames laid out in the
 *          caller's memory, mapping points between frames and the image.
 *   iroi*  ROI masks: rotated/skewed rectangles, circles, rotated ellipses,
 *          polygons and annular sectors rasterised into an 8-bit mask, or
 *          into a region of runs with its algebra and measurements.
 *
 * Plain C ABI, valid C99 and C++. Every real number is IEEE float32 and
 * every result is reproducible bit for bit on Linux and Windows x64.
 */
#ifndef MVSUPPORT_H
#define MVSUPPORT_H

#include <stddef.h>
#include <stdint.h>

/* Release of this header and of the library built from it (kept equal to the
 * build's project version by a test). */
#define MVSUPPORT_VERSION_MAJOR 0
#define MVSUPPORT_VERSION_MINOR 1
#define MVSUPPORT_VERSION_PATCH 0
#define MVSUPPORT_VERSION_STRING "0.1.0"
#define MVSUPPORT_VERSION (MVSUPPORT_VERSION_MAJOR * 10000 + MVSUPPORT_VERSION_MINOR * 100 + MVSUPPORT_VERSION_PATCH)

#if defined(_WIN32)
#  if defined(MVSUPPORT_STATIC) /* the static archive and its users */
#    define MVSUPPORT_API
#  elif defined(MVSUPPORT_BUILD)
#    define MVSUPPORT_API __declspec(dllexport)
#  else
#    define MVSUPPORT_API __declspec(dllimport)
#  endif
#else
#  if defined(MVSUPPORT_BUILD)
#    define MVSUPPORT_API __attribute__((visibility("default")))
#  else
#    define MVSUPPORT_API
#  endif
#endif

/* Casts in the header's macros and inline helpers, clean under C++'s
 * old-style-cast warnings and valid C99. */
#ifdef __cplusplus
#  define MVSUPPORT_SIZE(value) (static_cast<size_t>(value))
#  define MVSUPPORT_REINTERPRET(type, value) (reinterpret_cast<type>(value))
#else
#  define MVSUPPORT_SIZE(value) ((size_t)(value))
#  define MVSUPPORT_REINTERPRET(type, value) ((type)(value))
#endif

/* Every pointer in a record takes an 8-byte slot, so the records keep one
 * layout on every target. On 32-bit WebAssembly the pointer fills the low
 * half (little-endian) and the high half is padding nothing reads. */
#if defined(__wasm32__)
#  define MVSUPPORT_POINTER_PAD(name) uint32_t name;
#else
#  define MVSUPPORT_POINTER_PAD(name)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------
 * Result codes. 0 is success; every failure is negative. A few coordinate
 * functions return 1 when a frame on the way has no parameters yet.
 * --------------------------------------------------------------------- */
enum {
    MV_OK = 0,

    /* shared */
    ERR_FAILED = -1,              /* coordinate family: bad count, null pointer, no memory */
    ERR_NULL_ARGUMENT = -1111,    /* a required pointer is null */

    /* memory family */
    ERR_BAD_SIZE = -1107,         /* kesMalloc size outside 1..KES_MAX_ALLOC (printed) */
    ERR_BAD_MODE = -1201,         /* kesMemInit mode outside 0..2 (printed) */
    ERR_NO_MEMORY = -1203,        /* a 128 MiB arena block could not be obtained (printed) */
    ERR_NO_CONTEXT = -1204,       /* the calling thread has no memory context */
    ERR_MEMORY_IN_USE = -1206,    /* last reference released while a block holds allocations */
    ERR_FREE_ORDER = -1208,       /* kesFree of a pointer that is not the newest of its block (printed) */
    ERR_FOREIGN_POINTER = -1209,  /* kesFree of a pointer that lies in no block of the context */
    ERR_THREAD_TABLE_FULL = -1210,/* kesMemSet: the context already lists KES_MAX_THREADS threads */
    ERR_BAD_CONTEXT = -1211,      /* kesMemSet: the handle is not a registered context */

    /* ROI family */
    ERR_SINGULAR_MATRIX = -3001,  /* internal only: a 3x3 matrix with zero determinant */
    ERR_BAD_MASK_SIZE = -3002,    /* iroiCreate: W < 1, H < 1 or (W + 8) * H > 2147483647 */
    ERR_MASK_NO_MEMORY = -3003,   /* iroiCreate: the mask or its pixel buffer could not be allocated */

    /* ROI regions (iroiRegion*): the output region is left as it was */
    ERR_REGION_SIZE_MISMATCH = -3101, /* regions of different sizes combined */
    ERR_REGION_BAD_OP = -3102,        /* iroiRegionCombine: op is none of IROI_UNION..IROI_XOR */
    ERR_REGION_BAD_PIXEL_TYPE = -3103,/* iroiRegionStats: type is none of IROI_PIXEL_* */
    ERR_REGION_BAD_STRIDE = -3104,    /* a row stride below W bytes (W pixels for Stats) */
    ERR_REGION_BAD_POLYGON = -3105,   /* iroiRegionPolygon: fewer than 3 vertices, or a NaN one */
    ERR_REGION_NO_MEMORY = -3106,     /* the region's runs or work space could not grow */
    ERR_REGION_CAPACITY = -3107,      /* iroiRegionCoco: more counts than capacity (*count: needed) */
    ERR_REGION_BAD_COCO = -3108       /* iroiRegionFromCoco: counts that do not sum to W * H; iroiCocoFromText: malformed text */
};

/* ------------------------------------------------------------------------
 * The library itself
 *
 * mvsupportVersion(): the MVSUPPORT_VERSION of the header the loaded library
 *   was built from, to compare with the one a program was compiled with.
 * mvsupportResultText(code): a static English sentence for every result
 *   code above and for the coordinate family's 1; "unknown result code"
 *   for any other value. Never null; the text lives as long as the library.
 * --------------------------------------------------------------------- */
MVSUPPORT_API int32_t mvsupportVersion(void);
MVSUPPORT_API const char* mvsupportResultText(int32_t code);

/* ------------------------------------------------------------------------
 * Thread memory arenas
 *
 * kesMemInit(unused, mode): the first call in the process whose mode is
 *   0, 1 or 2 fixes the memory mode for good. Mode 1 is pass-through
 *   (kesMalloc/kesFree are malloc/free); 0 and 2 are arena mode. Returns the
 *   calling thread's context handle (a new one, or one more reference to
 *   the context it owns or is attached to), the pass-through handle in
 *   mode 1, or null (bad mode, no memory).
 * kesMalloc(size): 16-byte aligned memory from the calling thread's
 *   context; size 1..KES_MAX_ALLOC. Give it back newest first per block.
 * kesFree(p): 0, ERR_NO_CONTEXT, ERR_FREE_ORDER (not the newest of its
 *   block) or ERR_FOREIGN_POINTER (in no block of the context). A pointer
 *   already given back, or one from a released context, is not recognised
 *   as such: it is judged by where it lies now, and may give back an
 *   allocation that lives at that address now.
 * kesMemSet(handle): attach the calling thread to a context; 0,
 *   ERR_NULL_ARGUMENT, ERR_BAD_CONTEXT or ERR_THREAD_TABLE_FULL.
 * kesMemUnset(p): remove the calling thread's first attachment.
 * kesMemRelease(): drop one reference; the last one frees the context,
 *   refused with ERR_MEMORY_IN_USE while any of its blocks holds memory.
 * "KesMemory Error: %d\n" is printed on standard output (or handed to the
 * sink of kesSetErrorSink) for ERR_BAD_SIZE, ERR_BAD_MODE, ERR_NO_MEMORY
 * and ERR_FREE_ORDER, once the call holds no library lock.
 * --------------------------------------------------------------------- */
#define KES_MODE_ARENA 0
#define KES_MODE_PASSTHROUGH 1
#define KES_MODE_ARENA_ALT 2
#define KES_MAX_ALLOC 134217728 /* bytes: one whole arena block */
#define KES_MAX_THREADS 64      /* thread ids per context, owner included */

MVSUPPORT_API void* kesMemInit(void* unused, int32_t mode);
MVSUPPORT_API int32_t kesMemRelease(void);
MVSUPPORT_API void* kesMalloc(int32_t size);
MVSUPPORT_API int32_t kesFree(void* pointer);
MVSUPPORT_API int32_t kesMemSet(void* context);
MVSUPPORT_API int32_t kesMemUnset(void* context);
/* kesMemInit(NULL, KES_MODE_PASSTHROUGH) for modules written against the
 * classic interface: fixes pass-through mode when no mode is fixed yet;
 * always returns 0. */
MVSUPPORT_API int32_t kesCreate(void);
/* kesMemRelease under its classic name: same results. */
MVSUPPORT_API int32_t kesRelease(void);
/* Kept for modules written against the classic interface: they do nothing
 * and always return 0. */
MVSUPPORT_API int32_t kesInitMem(void);
MVSUPPORT_API int32_t kesReleaseMem(void);

/* Where the "KesMemory Error: %d\n" lines go. Standard output by default;
 * after kesSetErrorSink(sink, user) each line is instead handed to
 * sink(line, user), line being exactly the bytes that would have been
 * printed (newline included, NUL-terminated, valid only during the call),
 * and nothing is printed. kesSetErrorSink(NULL, any) restores standard
 * output. Safe from any thread at any time, also while other threads
 * report, and from inside a sink:
 * - each line goes to exactly one sink, with the user value installed with
 *   it, or to standard output;
 * - once kesSetErrorSink returns, the previous sink is no longer running
 *   and is never called again, so its user data may be freed (the call
 *   waits for lines being delivered to it on other threads; a sink that
 *   never returns makes it wait for good);
 * - called from inside a sink it does not wait: the sink it is called from
 *   is still running, and lines other threads began meanwhile may still
 *   reach the previous sink.
 * A sink runs on the reporting thread, holding no library lock, with
 * cancellation held off; it may call any export, kesSetErrorSink too.
 * The lines, their codes and when they are made do not change. */
typedef void (*KesErrorSink)(const char* line, void* user);
MVSUPPORT_API void kesSetErrorSink(KesErrorSink sink, void* user);

/* ------------------------------------------------------------------------
 * Coordinate frames
 *
 * A pool block of cordCalc(count) bytes, any alignment, holds a 16-byte
 * CordPool header at the block address rounded up to 16, followed by
 * `count` 96-byte CordFrame records; record 0 is the root (the image).
 * The block holds absolute addresses: never move or copy it.
 * Counts of 0 and above CORD_MAX_FRAMES are refused with ERR_FAILED by
 * cordInit and cordCreate (cordCalc(0) is 48; above the limit ERR_FAILED).
 * --------------------------------------------------------------------- */
#define CORD_MAX_FRAMES 22369620 /* largest count whose block size fits in int32 */
/* Smallest determinant (scale^2 * aspect * cos(skew), signed) whose frame
 * cordUpdate inverts; below it the frame keeps its previous inverse. */
#define CORD_MIN_DETERMINANT 1e-6f

typedef struct CordMatrix {
    /* (x, y) -> (a*x + b*y + tx, c*x + d*y + ty) */
    float a, b, c, d, tx, ty;
} CordMatrix;

typedef struct CordParams {
    float originX; /* parent point that becomes the frame's origin */
    float originY;
    float scale;   /* parent distance -> frame units */
    float angle;   /* radians */
    float aspect;  /* weight of parent y displacements against x */
    float skew;    /* radians */
} CordParams;

typedef struct CordPool CordPool;

typedef struct CordFrame {
    CordMatrix forward;        /* parent -> frame */
    CordMatrix inverse;        /* frame -> parent */
    CordParams params;
    struct CordFrame* parent;  /* null for the root */
    MVSUPPORT_POINTER_PAD(parentHigh)
    CordPool* pool;
    MVSUPPORT_POINTER_PAD(poolHigh)
    int32_t valid;             /* 1 once the frame has parameters */
    int32_t reserved;          /* never read or written */
} CordFrame;

struct CordPool {
    int32_t capacity;
    int32_t usedCount;
    CordFrame* frames;
    MVSUPPORT_POINTER_PAD(framesHigh)
};

/* Bytes of a pool block for count frames (root included): 96 * count + 48;
 * ERR_FAILED below 0 or above CORD_MAX_FRAMES. */
MVSUPPORT_API int32_t cordCalc(int32_t count);
/* Lays a pool for count frames out in the caller's block of cordCalc(count)
 * bytes and stores its root (an identity frame with parameters) in *root;
 * 0 or ERR_FAILED. */
MVSUPPORT_API int32_t cordInit(void* block, int32_t count, CordFrame** root);
/* cordInit on a block it allocates and stores in *block (null on failure). */
MVSUPPORT_API int32_t cordCreate(void** block, int32_t count, CordFrame** root);
/* Frees a block made by cordCreate; null does nothing. */
MVSUPPORT_API void cordRelease(void* block);
/* Hands out the next free record, with params and matrices cleared. */
MVSUPPORT_API CordFrame* cordChild(CordFrame* parent);
/* Note the argument order: aspect comes before angle. */
MVSUPPORT_API int32_t cordUpdate(float originX, float originY, float scale, float aspect,
                                 float angle, float skew, CordFrame* frame);

/* Points are two floats, x then y; src and dst may be the same point.
 * Results: 0; 1 when the frame or a frame on the way has no parameters
 * (dst is then not written); ERR_FAILED for a null pointer. */
MVSUPPORT_API int32_t cordLook(const float* src, const CordFrame* frame, float* dst);
MVSUPPORT_API int32_t cordInvLook(const float* src, const CordFrame* frame, float* dst);
MVSUPPORT_API int32_t cordLookImage(const float* src, const CordFrame* frame, float* dst);
MVSUPPORT_API int32_t cordInvLookImage(const float* src, const CordFrame* frame, float* dst);
MVSUPPORT_API int32_t cordLookRelate(const float* src, const CordFrame* from, const CordFrame* to,
                                     float* dst);
/* Scales x by (to.scale / from.scale)^2 and y by the same ratio of
 * scale * aspect; reads neither matrices, parents nor valid. */
MVSUPPORT_API int32_t cordRelatePoint(const float* src, const CordFrame* from, const CordFrame* to,
                                      float* dst);

/* Point arrays: src and dst hold count points, 2 * count contiguous floats
 * (x0, y0, x1, y1, ...; float alignment suffices). cordLookPoints maps
 * each point as cordLook does, and so on: every dst point has exactly the
 * bits of the one-point call for it (NaN payloads aside), on every
 * platform. dst may be src itself (in place) but must not overlap it
 * otherwise. Results: 0; 1 when the frame or a frame on the way has no
 * parameters (dst is then not written at all); ERR_FAILED for a null
 * pointer (whatever the count), a negative count, or src and dst that
 * overlap without being the same array. count 0 with non-null pointers
 * returns 0 and reads no frame. They only read frames, like the one-point
 * functions. */
MVSUPPORT_API int32_t cordLookPoints(const float* src, int32_t count, const CordFrame* frame, float* dst);
MVSUPPORT_API int32_t cordInvLookPoints(const float* src, int32_t count, const CordFrame* frame, float* dst);
MVSUPPORT_API int32_t cordLookImagePoints(const float* src, int32_t count, const CordFrame* frame,
                                          float* dst);
MVSUPPORT_API int32_t cordInvLookImagePoints(const float* src, int32_t count, const CordFrame* frame,
                                             float* dst);
MVSUPPORT_API int32_t cordLookRelatePoints(const float* src, int32_t count, const CordFrame* from,
                                           const CordFrame* to, float* dst);

/* ------------------------------------------------------------------------
 * ROI masks
 *
 * Pixel (i, j) is row i, column j, byte i*W + j of image.pixels; shapes give
 * real-valued columns (x) and rows (y) and a pixel is tested at exactly its
 * integer coordinates. Shapes are drawn in list order, each writing its
 * fill value (IROI_EXCLUDE: 0, IROI_INCLUDE: 255, any other nonzero mode:
 * 255) into the pixels of its window that pass its test. The box is the
 * union of the shapes' clipped windows, of both modes.
 * --------------------------------------------------------------------- */
#define IROI_SHAPE_RECT 0
#define IROI_SHAPE_CIRCLE 1
#define IROI_SHAPE_ELLIPSE 2
#define IROI_SHAPE_POLYGON 3
#define IROI_SHAPE_SECTOR 4

#define IROI_EXCLUDE 0
#define IROI_INCLUDE 1

#define IROI_SHAPE_BYTES 1280
#define IROI_MAX_POLYGON_VERTICES 156
/* An ellipse radiusX from this on (infinity too) draws nothing. */
#define IROI_MAX_ELLIPSE_RADIUS_X 16777216.0f /* 2^24 */
#define IROI_POLYGON_SLOTS 158 /* vertices plus the two closing copies */

typedef struct IroiSize {
    int32_t width;
    int32_t height;
} IroiSize;

typedef struct IroiBox { /* inclusive */
    int32_t minCol;
    int32_t minRow;
    int32_t maxCol;
    int32_t maxRow;
} IroiBox;

typedef struct IroiImage {
    uint8_t reserved0[8];
    int32_t width;
    int32_t height;
    IroiBox region;  /* (0, 0, W - 1, H - 1) */
    uint8_t* pixels; /* W * H bytes, row stride W */
    MVSUPPORT_POINTER_PAD(pixelsHigh)
} IroiImage;

typedef struct IroiMask {
    int32_t height;
    int32_t width;
    uint8_t reserved0[8];
    IroiBox box;
    IroiImage image;
    uint8_t reserved1[184];
    uint8_t* spare; /* pixels + W * H: 8 * H bytes that nothing touches */
    MVSUPPORT_POINTER_PAD(spareHigh)
} IroiMask;

typedef struct IroiRectParams {
    float centerCol;
    float centerRow;
    float rectWidth;  /* full side along the columns before rotation and skew */
    float rectHeight; /* full side along the rows before rotation and skew */
    float rotation;   /* degrees, clockwise on the displayed image */
    float skewAngle;  /* degrees about the centre row; positive leans the lower part right */
} IroiRectParams;
/* A rectangle whose transform cannot be inverted draws nothing but still
 * widens the box (finite float32 angles never produce one). */

typedef struct IroiCircleParams {
    float centerCol;
    float centerRow;
    float radius;
} IroiCircleParams;

typedef struct IroiEllipseParams {
    float centerCol;
    float centerRow;
    float radiusX;  /* along the columns before rotation; below 2^24: from 2^24 on
                     * (infinity too) nothing is drawn and the box is left as it
                     * was, as for a negative or NaN radiusX */
    float radiusY;  /* along the rows before rotation */
    float rotation; /* degrees, clockwise on the displayed image */
} IroiEllipseParams;

typedef struct IroiSectorParams {
    float centerCol;
    float centerRow;
    float innerRadius;
    float outerRadius;
    float angle1; /* degrees, clockwise from +column; either order */
    float angle2;
} IroiSectorParams;
/* The smaller angle is brought into 0..360 exactly as repeated float32
 * steps of 360 would bring it, up to 2^33 in magnitude. Beyond 2^33 the
 * sector is the full ring; an infinite smaller angle draws nothing and
 * widens the box as a NaN one does. */

typedef struct IroiPoint {
    float x; /* column */
    float y; /* row */
} IroiPoint;

typedef struct IroiPolygonParams {
    int32_t vertexCount; /* 0..IROI_MAX_POLYGON_VERTICES; any other count draws
                          * nothing, writes nothing and leaves the box alone */
    /* slots vertexCount and vertexCount + 1 receive copies of slots 0 and 1 */
    IroiPoint vertices[IROI_POLYGON_SLOTS];
    uint8_t reserved[4];
} IroiPolygonParams;

typedef struct IroiShape {
    int32_t kind; /* IROI_SHAPE_*; any other kind is skipped */
    int32_t mode; /* IROI_EXCLUDE or IROI_INCLUDE */
    union {
        IroiRectParams rect;
        IroiCircleParams circle;
        IroiEllipseParams ellipse;
        IroiSectorParams sector;
        IroiPolygonParams polygon;
        uint8_t raw[IROI_SHAPE_BYTES - 8];
    } params;
} IroiShape;

/* Allocate IROI_SHAPE_LIST_BYTES(count) bytes for a list of count shapes
 * and reach record k with iroiShapeAt(list, k): indexing shapes[k] past 0
 * runs off the declared array. */
typedef struct IroiShapeList {
    int32_t count; /* 0 or less: no shapes */
    IroiShape shapes[1];
} IroiShapeList;
#define IROI_SHAPE_LIST_BYTES(count) \
    (MVSUPPORT_SIZE(4) + MVSUPPORT_SIZE(IROI_SHAPE_BYTES) * MVSUPPORT_SIZE(count))

/* Record k (0 <= k < count) of a list of IROI_SHAPE_LIST_BYTES(count) bytes. */
static inline IroiShape* iroiShapeAt(IroiShapeList* list, int32_t k) {
    return MVSUPPORT_REINTERPRET(IroiShape*, MVSUPPORT_REINTERPRET(unsigned char*, list) + 4 +
                                                 MVSUPPORT_SIZE(IROI_SHAPE_BYTES) * MVSUPPORT_SIZE(k));
}

typedef struct IroiResult {
    int32_t filled;    /* 1 after iroiProcess */
    int32_t reserved;
    IroiBox* box;      /* into the mask: valid until iroiRelease */
    MVSUPPORT_POINTER_PAD(boxHigh)
    IroiImage* image;
    MVSUPPORT_POINTER_PAD(imageHigh)
} IroiResult;

/* 0, ERR_NULL_ARGUMENT, ERR_BAD_MASK_SIZE (W < 1, H < 1 or
 * (W + 8) * H > 2147483647) or ERR_MASK_NO_MEMORY. A null mask or size
 * returns ERR_NULL_ARGUMENT with nothing allocated, changed or freed (*mask
 * keeps its value); on the other failures nothing stays allocated and
 * *mask is set to null. */
MVSUPPORT_API int32_t iroiCreate(IroiMask** mask, const IroiSize* size);
/* Clears the image, draws the shapes in order, fills *result; returns 0
 * whatever the shapes do. Polygon records receive their closing copies, so
 * the list must be writable. Only the W * H image is written: the 8 * H
 * spare bytes after it are never read or written. */
MVSUPPORT_API int32_t iroiProcess(IroiMask* mask, IroiShapeList* list, IroiResult* result);
/* iroiProcess with the W x H image going to the caller's pixels, rows
 * stride >= W bytes apart (which must not overlap the mask's image): one call
 * that leaves a caller its own copy of the mask. At stride W the pixels are
 * drawn in place of the mask's image, which keeps the pixels it held; at a
 * wider stride the image is drawn and then copied. Either way only the
 * stride's W bytes of each row are read or written in pixels. ERR_NULL_ARGUMENT for a null
 * pointer and ERR_REGION_BAD_STRIDE for a stride below W, with nothing drawn,
 * copied or filled in; otherwise what iroiProcess returns. */
MVSUPPORT_API int32_t iroiProcessInto(IroiMask* mask, IroiShapeList* list, IroiResult* result, uint8_t* pixels,
                                      int32_t stride);
/* Frees the mask and its image; 0, or ERR_NULL_ARGUMENT for null. */
MVSUPPORT_API int32_t iroiRelease(IroiMask* mask);

/* ------------------------------------------------------------------------
 * ROI regions
 *
 * A region is a set of pixels of a W x H image held as runs: each run is one
 * row and an inclusive range of columns; runs are sorted by row, then by
 * column, and within a row they are disjoint and never touch. A region's
 * cost follows its rows and runs, never its W * H pixels (iroiRegionFromMask,
 * which reads a mask, aside).
 *
 * Every call returns 0 or a negative code; on a negative code the output
 * region (and *box, *moments, *stats, the caller's buffers) is left exactly
 * as it was. Common codes: ERR_NULL_ARGUMENT for a null pointer, and
 * ERR_REGION_NO_MEMORY when the region's space could not grow. A region
 * grows inside the library only, up to what its size can hold, and keeps
 * its space: once grown, calls allocate nothing. Calls that change a region
 * must not run at the same time as any other call on it; calls that only
 * read one may run together.
 * --------------------------------------------------------------------- */
typedef struct IroiRun {
    int32_t row;
    int32_t first; /* inclusive columns, 0 <= first <= last <= W - 1 */
    int32_t last;
} IroiRun;

typedef struct IroiRegion IroiRegion; /* opaque */

typedef struct IroiMoments {
    int64_t area;       /* pixels */
    IroiBox box;        /* tight box of the pixels; (0, 0, -1, -1) when empty */
    double centroidCol; /* mean column and row (pixel centres at integers) */
    double centroidRow;
    double mu20;        /* central second moments: means of dc^2, dc*dr, dr^2 */
    double mu11;
    double mu02;
} IroiMoments;

typedef struct IroiStats {
    int64_t count;    /* pixels counted: those of the region that are not NaN */
    int64_t nanCount; /* NaN pixels of the region (IROI_PIXEL_F32 only) */
    double sum;       /* exact for integer pixels */
    double min;
    double max;
    double mean;
    double variance;  /* population variance: mean of (value - mean)^2 */
} IroiStats;

#define IROI_UNION 1
#define IROI_INTERSECTION 2
#define IROI_DIFFERENCE 3 /* a minus b */
#define IROI_XOR 4

#define IROI_PIXEL_U8 1
#define IROI_PIXEL_U16 2
#define IROI_PIXEL_F32 3

/* An empty region of the size; size rules and codes as iroiCreate
 * (ERR_BAD_MASK_SIZE, ERR_MASK_NO_MEMORY: *region set to null; a null
 * argument returns ERR_NULL_ARGUMENT and leaves *region alone). */
MVSUPPORT_API int32_t iroiRegionCreate(IroiRegion** region, const IroiSize* size);
/* Frees the region; 0, or ERR_NULL_ARGUMENT for null. */
MVSUPPORT_API int32_t iroiRegionRelease(IroiRegion* region);
/* The region becomes exactly the pixels iroiProcess sets non-zero for the
 * list on a mask of the region's size (shapes in list order: an include
 * adds its pixels, an exclude removes them), and *box (not null) receives
 * exactly the box iroiProcess reports. The list is read, and its polygon
 * records closed, as iroiProcess does. No W x H image is made. */
MVSUPPORT_API int32_t iroiRegionProcess(IroiRegion* region, IroiShapeList* list, IroiBox* box);
/* *runs: the region's runs, valid until the region next changes or is
 * released; *count: their number (0 for an empty region, *runs then
 * non-null all the same). */
MVSUPPORT_API int32_t iroiRegionRuns(const IroiRegion* region, const IroiRun** runs, int32_t* count);
/* out = a op b, in time linear in the runs; out may be a or b.
 * ERR_REGION_SIZE_MISMATCH unless the three sizes are equal,
 * ERR_REGION_BAD_OP for an unknown op. */
MVSUPPORT_API int32_t iroiRegionCombine(IroiRegion* out, const IroiRegion* a, const IroiRegion* b, int32_t op);
/* The region becomes the polygon of count >= 3 vertices (any number), by the
 * even-odd rule of IROI_SHAPE_POLYGON: up to IROI_MAX_POLYGON_VERTICES
 * vertices, exactly what a polygon record of them draws. The vertices are
 * only read. ERR_REGION_BAD_POLYGON for count < 3 or a NaN coordinate. */
MVSUPPORT_API int32_t iroiRegionPolygon(IroiRegion* region, const IroiPoint* vertices, int32_t count);
/* The region becomes the non-zero bytes of a W x H mask whose rows lie
 * stride >= W bytes apart (ERR_REGION_BAD_STRIDE). */
MVSUPPORT_API int32_t iroiRegionFromMask(IroiRegion* region, const uint8_t* pixels, int32_t stride);
/* Writes value into every pixel of the region in a W x H image whose rows
 * lie stride >= W bytes apart, and no other byte: memset to 0 and paint 255
 * gives the iroiProcess mask; regions painted with their own values give a
 * label image. ERR_REGION_BAD_STRIDE below W. */
MVSUPPORT_API int32_t iroiRegionPaint(const IroiRegion* region, uint8_t* pixels, int32_t stride, uint8_t value);
/* Area, tight box, centroid and central second moments, from exact integer
 * sums over the runs (each moment one rounding of an exact ratio). An empty
 * region gives area 0, box (0, 0, -1, -1) and NaN centroid and moments. */
MVSUPPORT_API int32_t iroiRegionMoments(const IroiRegion* region, IroiMoments* moments);
/* Statistics of the region's pixels in a W x H caller image of type
 * IROI_PIXEL_U8, U16 or F32 (ERR_REGION_BAD_PIXEL_TYPE), rows stride bytes
 * apart (at least W pixels: ERR_REGION_BAD_STRIDE), at any alignment.
 * Integer images: sum exact, variance from exact integer sums. F32: NaN
 * pixels counted in nanCount and left out of the rest; sums in double.
 * When no pixel is counted (an empty region, or only NaN): count 0, sum 0,
 * min, max, mean and variance NaN, and the result is 0 all the same. */
MVSUPPORT_API int32_t iroiRegionStats(const IroiRegion* region, const void* pixels, int32_t stride, int32_t type,
                                      IroiStats* stats);
/* The COCO run lengths of the region: column-major (down each column, then
 * the next column), alternating lengths of 0 and 1 pixels starting with the
 * 0s (the first count is 0 when pixel (0, 0) is in), summing to W * H.
 * *count receives the number of counts; when it exceeds capacity the result
 * is ERR_REGION_CAPACITY and counts is not written (counts may be null with
 * capacity 0 to ask for the length). Computed from the runs. */
MVSUPPORT_API int32_t iroiRegionCoco(const IroiRegion* region, uint32_t* counts, int32_t capacity, int32_t* count);
/* The region becomes the pixels of COCO run lengths (as iroiRegionCoco
 * gives them; counts of 0 anywhere are allowed). ERR_REGION_BAD_COCO when
 * count < 1 or the counts do not sum to W * H. */
MVSUPPORT_API int32_t iroiRegionFromCoco(IroiRegion* region, const uint32_t* counts, int32_t count);

/* The compressed text of COCO run lengths, as COCO annotation files write
 * "counts": from the fourth count on, each is written as its difference to
 * the count two before; each value is cut into 5-bit groups, least
 * significant first, each the character 48 + group, 0x20 added on every
 * group but the last, whose 0x10 bit is the sign (so '0'..'o' only).
 * Each works in one pass. iroiCocoToText: the text of `count` counts;
 * *length receives its number of characters (no NUL is written), and when
 * that exceeds capacity (7 characters a count always suffice) the result is
 * ERR_REGION_CAPACITY with the values that fit whole written.
 * iroiCocoFromText: the counts of `length` characters; *count receives
 * their number, and when that exceeds capacity (one count a character
 * always suffices) the result is ERR_REGION_CAPACITY with the first
 * capacity counts written.
 * It refuses with ERR_REGION_BAD_COCO, leaving *count alone and the counts
 * before the fault written, a character outside '0'..'o', a text that ends
 * inside a value, a value of more than 7 groups, and a count below 0 or
 * above UINT32_MAX. Both refuse a negative count or length the same way. */
MVSUPPORT_API int32_t iroiCocoToText(const uint32_t* counts, int32_t count, char* text, int32_t capacity, int32_t* length);
MVSUPPORT_API int32_t iroiCocoFromText(const char* text, int32_t length, uint32_t* counts, int32_t capacity, int32_t* count);
/* The area and tight box of COCO run lengths of an image `height` rows
 * high, as iroiRegionMoments gives them for the region they describe
 * (box (0, 0, -1, -1) when no pixel is set), without making the region:
 * in time linear in the counts. ERR_REGION_BAD_COCO for height < 1 or
 * count < 0; the counts' sum is not checked. */
MVSUPPORT_API int32_t iroiCocoMeasure(const uint32_t* counts, int32_t count, int32_t height, int64_t* area, IroiBox* box);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* ------------------------------------------------------------------------
 * Layout checks: these offsets are part of the interface.
 * --------------------------------------------------------------------- */
#ifdef __cplusplus
#  define MVSUPPORT_LAYOUT(cond, name) static_assert(cond, #name)
#else
#  define MVSUPPORT_LAYOUT(cond, name) typedef char mvsupport_layout_##name[(cond) ? 1 : -1]
#endif

#if defined(__wasm32__)
MVSUPPORT_LAYOUT(sizeof(void*) == 4, pointer_fills_half_a_slot);
#else
MVSUPPORT_LAYOUT(sizeof(void*) == 8, pointer_is_8_bytes);
#endif
MVSUPPORT_LAYOUT(sizeof(CordMatrix) == 24, cord_matrix_size);
MVSUPPORT_LAYOUT(sizeof(CordParams) == 24, cord_params_size);
MVSUPPORT_LAYOUT(sizeof(CordPool) == 16, cord_pool_size);
MVSUPPORT_LAYOUT(offsetof(CordPool, usedCount) == 4, cord_pool_used);
MVSUPPORT_LAYOUT(offsetof(CordPool, frames) == 8, cord_pool_frames);
MVSUPPORT_LAYOUT(sizeof(CordFrame) == 96, cord_frame_size);
MVSUPPORT_LAYOUT(offsetof(CordFrame, inverse) == 24, cord_frame_inverse);
MVSUPPORT_LAYOUT(offsetof(CordFrame, params) == 48, cord_frame_params);
MVSUPPORT_LAYOUT(offsetof(CordFrame, parent) == 72, cord_frame_parent);
MVSUPPORT_LAYOUT(offsetof(CordFrame, pool) == 80, cord_frame_pool);
MVSUPPORT_LAYOUT(offsetof(CordFrame, valid) == 88, cord_frame_valid);
MVSUPPORT_LAYOUT(offsetof(CordParams, angle) == 12, cord_params_angle);
MVSUPPORT_LAYOUT(offsetof(CordParams, aspect) == 16, cord_params_aspect);

MVSUPPORT_LAYOUT(sizeof(IroiSize) == 8, iroi_size_size);
MVSUPPORT_LAYOUT(sizeof(IroiBox) == 16, iroi_box_size);
MVSUPPORT_LAYOUT(offsetof(IroiBox, maxRow) == 12, iroi_box_max_row);
MVSUPPORT_LAYOUT(sizeof(IroiImage) == 40, iroi_image_size);
MVSUPPORT_LAYOUT(offsetof(IroiImage, width) == 8, iroi_image_width);
MVSUPPORT_LAYOUT(offsetof(IroiImage, height) == 12, iroi_image_height);
MVSUPPORT_LAYOUT(offsetof(IroiImage, region) == 16, iroi_image_region);
MVSUPPORT_LAYOUT(offsetof(IroiImage, pixels) == 32, iroi_image_pixels);
MVSUPPORT_LAYOUT(sizeof(IroiMask) == 264, iroi_mask_size);
MVSUPPORT_LAYOUT(offsetof(IroiMask, width) == 4, iroi_mask_width);
MVSUPPORT_LAYOUT(offsetof(IroiMask, box) == 16, iroi_mask_box);
MVSUPPORT_LAYOUT(offsetof(IroiMask, image) == 32, iroi_mask_image);
MVSUPPORT_LAYOUT(offsetof(IroiMask, image) + offsetof(IroiImage, pixels) == 64, iroi_mask_pixels);
MVSUPPORT_LAYOUT(offsetof(IroiMask, spare) == 256, iroi_mask_spare);
MVSUPPORT_LAYOUT(sizeof(IroiShape) == IROI_SHAPE_BYTES, iroi_shape_size);
MVSUPPORT_LAYOUT(offsetof(IroiShape, params) == 8, iroi_shape_params);
MVSUPPORT_LAYOUT(sizeof(IroiRectParams) == 24, iroi_rect_size);
MVSUPPORT_LAYOUT(offsetof(IroiRectParams, skewAngle) == 20, iroi_rect_skew);
MVSUPPORT_LAYOUT(sizeof(IroiEllipseParams) == 20, iroi_ellipse_size);
MVSUPPORT_LAYOUT(offsetof(IroiSectorParams, angle2) == 20, iroi_sector_angle2);
MVSUPPORT_LAYOUT(offsetof(IroiPolygonParams, vertices) == 4, iroi_polygon_vertices);
MVSUPPORT_LAYOUT(sizeof(IroiPolygonParams) == IROI_SHAPE_BYTES - 8, iroi_polygon_size);
MVSUPPORT_LAYOUT(offsetof(IroiShapeList, shapes) == 4, iroi_list_shapes);
MVSUPPORT_LAYOUT(sizeof(IroiResult) == 24, iroi_result_size);
MVSUPPORT_LAYOUT(offsetof(IroiResult, box) == 8, iroi_result_box);
MVSUPPORT_LAYOUT(offsetof(IroiResult, image) == 16, iroi_result_image);
MVSUPPORT_LAYOUT(sizeof(IroiRun) == 12, iroi_run_size);
MVSUPPORT_LAYOUT(sizeof(IroiMoments) == 64, iroi_moments_size);
MVSUPPORT_LAYOUT(offsetof(IroiMoments, box) == 8, iroi_moments_box);
MVSUPPORT_LAYOUT(offsetof(IroiMoments, centroidCol) == 24, iroi_moments_centroid);
MVSUPPORT_LAYOUT(sizeof(IroiStats) == 56, iroi_stats_size);
MVSUPPORT_LAYOUT(offsetof(IroiStats, sum) == 16, iroi_stats_sum);
MVSUPPORT_LAYOUT(offsetof(IroiStats, variance) == 48, iroi_stats_variance);

#undef MVSUPPORT_LAYOUT

#endif /* MVSUPPORT_H */

/* SPDX-License-Identifier: Apache-2.0 */
/* The package's render calls without ctypes' argument conversion, and the
 * quick checks and packing of a shape's record: a ctypes call costs about a
 * microsecond before the library does anything, which is most of a small
 * mask's render, and a polygon's checks in Python took several. This module
 * is optional: without it the package does the same through ctypes and
 * struct, with the same results.
 *
 * It links nothing: the package hands it the addresses of the library's
 * exports it loaded (bind), so both always call the one library the process
 * holds. Pointers come as Python ints the package keeps alive; a mask, list
 * and result are the package's own, already checked. The GIL is let go
 * around the library call when the mask is large enough for other threads to
 * gain from it; a small mask's call is shorter than handing the GIL over.
 * Coming back, the call watches the GIL before asking for it (_calls_gil.c). */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#include <numpy/arrayobject.h>

#include <float.h>

#include "_calls_gil.h"
#include "mvsupport.h"

typedef int32_t (*ProcessCall)(IroiMask*, IroiShapeList*, IroiResult*);
typedef int32_t (*ProcessIntoCall)(IroiMask*, IroiShapeList*, IroiResult*, uint8_t*, int32_t);

static ProcessCall processCall;
static ProcessIntoCall processIntoCall;

static void* addressOf(PyObject* value) {
    return value == Py_None ? NULL : PyLong_AsVoidPtr(value);
}

/* bind(iroiProcess address, iroiProcessInto address) */
static PyObject* bind(PyObject* self, PyObject* const* args, Py_ssize_t count) {
    (void)self;
    if (count != 2) {
        PyErr_SetString(PyExc_TypeError, "bind takes the addresses of iroiProcess and iroiProcessInto");
        return NULL;
    }
    void* process = addressOf(args[0]);
    void* processInto = addressOf(args[1]);
    if (PyErr_Occurred()) return NULL;
    if (process == NULL || processInto == NULL) {
        PyErr_SetString(PyExc_ValueError, "bind needs both addresses");
        return NULL;
    }
    processCall = (ProcessCall)process;
    processIntoCall = (ProcessIntoCall)processInto;
    Py_RETURN_NONE;
}

/* Reads (mask, list, result, release) from args: the three addresses and
 * whether to let the GIL go. */
static int callArguments(PyObject* const* args, IroiMask** mask, IroiShapeList** list, IroiResult** result,
                         int* release) {
    *mask = (IroiMask*)addressOf(args[0]);
    *list = (IroiShapeList*)addressOf(args[1]);
    *result = (IroiResult*)addressOf(args[2]);
    *release = PyObject_IsTrue(args[3]);
    return PyErr_Occurred() ? -1 : 0;
}

/* The library call of process, and of process_new for a small mask, with or
 * without the GIL. */
static int32_t drawImage(IroiMask* mask, IroiShapeList* list, IroiResult* result, int release) {
    int32_t code;
    int watched;
    if (release) {
        Py_BEGIN_ALLOW_THREADS
        code = processCall(mask, list, result);
        watched = callsWatchGil();
        Py_END_ALLOW_THREADS
        callsGilTaken(watched);
    } else {
        code = processCall(mask, list, result);
    }
    return code;
}

/* process(mask, list, result, release) -> iroiProcess's code */
static PyObject* process(PyObject* self, PyObject* const* args, Py_ssize_t count) {
    (void)self;
    IroiMask* mask;
    IroiShapeList* list;
    IroiResult* result;
    int release;
    if (count != 4) {
        PyErr_SetString(PyExc_TypeError, "process takes mask, list, result and release");
        return NULL;
    }
    if (processCall == NULL) {
        PyErr_SetString(PyExc_RuntimeError, "the library's calls are not bound");
        return NULL;
    }
    if (callArguments(args, &mask, &list, &result, &release) != 0) return NULL;
    const int32_t code = drawImage(mask, list, result, release);
    return PyLong_FromLong(code);
}

/* The library call of process_into, and of process_new for a large mask, with
 * or without the GIL. */
static int32_t drawInto(IroiMask* mask, IroiShapeList* list, IroiResult* result, int release, uint8_t* pixels,
                        int32_t stride) {
    int32_t code;
    int watched;
    if (release) {
        Py_BEGIN_ALLOW_THREADS
        code = processIntoCall(mask, list, result, pixels, stride);
        watched = callsWatchGil();
        Py_END_ALLOW_THREADS
        callsGilTaken(watched);
    } else {
        code = processIntoCall(mask, list, result, pixels, stride);
    }
    return code;
}

/* Reads the arguments process_into and process_new share: (mask, list,
 * result, release) and then height and width from args[first]. */
static int intoArguments(const char* name, PyObject* const* args, Py_ssize_t count, Py_ssize_t expected,
                         Py_ssize_t first, IroiMask** mask, IroiShapeList** list, IroiResult** result, int* release,
                         npy_intp* height, npy_intp* width) {
    if (count != expected) {
        PyErr_Format(PyExc_TypeError, "%s takes %zd arguments, got %zd", name, expected, count);
        return -1;
    }
    if (processIntoCall == NULL) {
        PyErr_SetString(PyExc_RuntimeError, "the library's calls are not bound");
        return -1;
    }
    if (callArguments(args, mask, list, result, release) != 0) return -1;
    *height = PyLong_AsSsize_t(args[first]);
    *width = PyLong_AsSsize_t(args[first + 1]);
    return PyErr_Occurred() ? -1 : 0;
}

/* From this size on a new array is drawn in place of the mask's image;
 * below it the image is drawn and copied, so that a view of a small mask
 * shows every render, as it did when numpy made the copies. */
enum { DRAWN_IN_PLACE_PIXELS = 16384 };

/* process_new(mask, list, result, release, height, width) -> a new
 * C-contiguous (height, width) uint8 array drawn by iroiProcessInto, or
 * the call's code (an int) when it is not 0. */
static PyObject* processNew(PyObject* self, PyObject* const* args, Py_ssize_t count) {
    (void)self;
    IroiMask* mask;
    IroiShapeList* list;
    IroiResult* result;
    int release;
    npy_intp dims[2];
    if (intoArguments("process_new", args, count, 6, 4, &mask, &list, &result, &release, &dims[0], &dims[1]) != 0)
        return NULL;
    if (dims[0] < 1 || dims[1] < 1 || dims[1] > INT32_MAX) {
        PyErr_SetString(PyExc_ValueError, "process_new needs a height and width of at least 1");
        return NULL;
    }
    PyObject* pixels = PyArray_SimpleNew(2, dims, NPY_UINT8);
    if (pixels == NULL) return NULL;
    uint8_t* into = (uint8_t*)PyArray_DATA((PyArrayObject*)pixels);
    int32_t code;
    if (dims[0] * dims[1] < DRAWN_IN_PLACE_PIXELS) {
        code = drawImage(mask, list, result, release);
        if (code == 0) memcpy(into, result->image->pixels, (size_t)(dims[0] * dims[1]));
    } else {
        code = drawInto(mask, list, result, release, into, (int32_t)dims[1]);
    }
    if (code == 0) return pixels;
    Py_DECREF(pixels);
    return PyLong_FromLong(code);
}

/* process_into(mask, list, result, release, pixels, height, width) -> the
 * code of iroiProcessInto, drawing into pixels: a writable (height, width)
 * array of bytes whose columns are one byte apart and whose rows are at
 * least width apart (ValueError otherwise, nothing drawn). */
static PyObject* processInto(PyObject* self, PyObject* const* args, Py_ssize_t count) {
    (void)self;
    IroiMask* mask;
    IroiShapeList* list;
    IroiResult* result;
    int release;
    npy_intp height, width;
    if (intoArguments("process_into", args, count, 7, 5, &mask, &list, &result, &release, &height, &width) != 0)
        return NULL;
    PyArrayObject* pixels = (PyArrayObject*)args[4];
    if (!PyArray_Check(args[4]) || PyArray_NDIM(pixels) != 2 || PyArray_ITEMSIZE(pixels) != 1 ||
        !PyArray_ISWRITEABLE(pixels) || PyArray_DIM(pixels, 0) != height || PyArray_DIM(pixels, 1) != width ||
        PyArray_STRIDE(pixels, 1) != 1 || PyArray_STRIDE(pixels, 0) < width || PyArray_STRIDE(pixels, 0) > INT32_MAX) {
        PyErr_SetString(PyExc_ValueError, "pixels must be a writable (height, width) array of bytes, "
                                          "columns one byte apart");
        return NULL;
    }
    return PyLong_FromLong(
        drawInto(mask, list, result, release, (uint8_t*)PyArray_DATA(pixels), (int32_t)PyArray_STRIDE(pixels, 0)));
}

/* Vertex coordinates at or beyond this are left to the package's checked
 * path (which also knows the float32 limits): below it no value rounds to
 * an infinite float32. */
#define POLYGON_QUICK_LIMIT 4611686018427387904.0 /* 2^62 */
enum { POLYGON_MAX_VERTICES = 156, POLYGON_HEADER_BYTES = 12 };

/* A plain float or int strictly between -limit and limit (so not NaN):
 * 0 with *out its value, -1 for anything else. */
static int plainNumber(PyObject* value, double limit, double* out) {
    double v;
    if (PyFloat_CheckExact(value)) {
        v = PyFloat_AS_DOUBLE(value);
    } else if (PyLong_CheckExact(value)) {
        v = PyLong_AsDouble(value);
        if (v == -1.0 && PyErr_Occurred()) {
            PyErr_Clear();
            return -1;
        }
    } else {
        return -1;
    }
    if (!(v > -limit && v < limit)) return -1;
    *out = v;
    return 0;
}

/* One coordinate, when it is a plain number well inside the limits. */
static int quickCoordinate(PyObject* value, float* out) {
    double v;
    if (plainNumber(value, POLYGON_QUICK_LIMIT, &v) != 0) return -1;
    *out = (float)v;
    return 0;
}

/* polygon_record(vertices, kind, mode) -> (record, vertices as float32
 * pairs), or None for anything but a list or tuple of at most 156 lists or
 * tuples of two plain numbers well inside the limits: those take the
 * package's checked path, which names what is wrong. The record is kind,
 * mode and vertex count (int32), then the vertices (float32), as the
 * library lays out a polygon up to its last vertex. */
static PyObject* polygonRecord(PyObject* self, PyObject* const* args, Py_ssize_t count) {
    (void)self;
    if (count != 3) {
        PyErr_SetString(PyExc_TypeError, "polygon_record takes vertices, kind and mode");
        return NULL;
    }
    const long kind = PyLong_AsLong(args[1]), mode = PyLong_AsLong(args[2]);
    if (PyErr_Occurred()) return NULL;
    const uint16_t one = 1;
    if (*(const uint8_t*)&one != 1) Py_RETURN_NONE; /* the package packs little-endian records */
    PyObject* vertices = args[0];
    if (!PyList_CheckExact(vertices) && !PyTuple_CheckExact(vertices)) Py_RETURN_NONE;
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(vertices);
    if (n > POLYGON_MAX_VERTICES) Py_RETURN_NONE;
    float values[2 * POLYGON_MAX_VERTICES];
    PyObject* const* items = PySequence_Fast_ITEMS(vertices);
    for (Py_ssize_t k = 0; k < n; ++k) {
        PyObject* pair = items[k];
        if ((!PyList_CheckExact(pair) && !PyTuple_CheckExact(pair)) || PySequence_Fast_GET_SIZE(pair) != 2)
            Py_RETURN_NONE;
        PyObject* const* xy = PySequence_Fast_ITEMS(pair);
        if (quickCoordinate(xy[0], &values[2 * k]) != 0 || quickCoordinate(xy[1], &values[2 * k + 1]) != 0)
            Py_RETURN_NONE;
    }
    PyObject* record = PyBytes_FromStringAndSize(NULL, POLYGON_HEADER_BYTES + 8 * n);
    PyObject* rounded = PyTuple_New(n);
    if (record == NULL || rounded == NULL) goto failed;
    char* bytes = PyBytes_AS_STRING(record);
    const int32_t header[3] = {(int32_t)kind, (int32_t)mode, (int32_t)n};
    memcpy(bytes, header, sizeof header);
    memcpy(bytes + POLYGON_HEADER_BYTES, values, (size_t)(8 * n));
    for (Py_ssize_t k = 0; k < n; ++k) {
        PyObject* pair = PyTuple_New(2);
        if (pair == NULL) goto failed;
        PyTuple_SET_ITEM(rounded, k, pair);
        for (int c = 0; c < 2; ++c) {
            PyObject* coordinate = PyFloat_FromDouble((double)values[2 * k + c]);
            if (coordinate == NULL) goto failed;
            PyTuple_SET_ITEM(pair, c, coordinate);
        }
    }
    PyObject* both = PyTuple_Pack(2, record, rounded);
    Py_DECREF(record);
    Py_DECREF(rounded);
    return both;
failed:
    Py_XDECREF(record);
    Py_XDECREF(rounded);
    return NULL;
}

enum { FIXED_MAX_VALUES = 8, FIXED_HEADER_BYTES = 8 };

/* fixed_record(kind, mode, sizes_end, first_size_limit, *values) ->
 * (record, *values rounded to float32), or None when a value is not plain
 * and inside the limits, values[2:sizes_end] has a negative one, or
 * values[2] is not below first_size_limit: those take the package's checked
 * path. The record is kind and mode (int32), then the values (float32). */
static PyObject* fixedRecord(PyObject* self, PyObject* const* args, Py_ssize_t count) {
    (void)self;
    const Py_ssize_t n = count - 4;
    if (n < 3 || n > FIXED_MAX_VALUES) {
        PyErr_SetString(PyExc_TypeError, "fixed_record takes kind, mode, sizes_end, first_size_limit and 3 to 8 values");
        return NULL;
    }
    const long kind = PyLong_AsLong(args[0]), mode = PyLong_AsLong(args[1]);
    const Py_ssize_t sizesEnd = PyLong_AsSsize_t(args[2]);
    const double firstLimit = PyFloat_AsDouble(args[3]);
    if (PyErr_Occurred()) return NULL;
    const uint16_t one = 1;
    if (*(const uint8_t*)&one != 1) Py_RETURN_NONE; /* the package packs little-endian records */
    float values[FIXED_MAX_VALUES];
    for (Py_ssize_t k = 0; k < n; ++k) {
        double v;
        /* inside the float32 range: neither NaN, infinite nor beyond float32 once rounded */
        if (plainNumber(args[4 + k], (double)FLT_MAX, &v) != 0) Py_RETURN_NONE;
        if (k >= 2 && k < sizesEnd && !(v >= 0)) Py_RETURN_NONE;
        if (k == 2 && !(v < firstLimit)) Py_RETURN_NONE;
        values[k] = (float)v;
    }
    PyObject* both = PyTuple_New(1 + n);
    if (both == NULL) return NULL;
    PyObject* record = PyBytes_FromStringAndSize(NULL, FIXED_HEADER_BYTES + 4 * n);
    if (record == NULL) goto failed;
    PyTuple_SET_ITEM(both, 0, record);
    const int32_t header[2] = {(int32_t)kind, (int32_t)mode};
    memcpy(PyBytes_AS_STRING(record), header, sizeof header);
    memcpy(PyBytes_AS_STRING(record) + FIXED_HEADER_BYTES, values, (size_t)(4 * n));
    for (Py_ssize_t k = 0; k < n; ++k) {
        PyObject* value = PyFloat_FromDouble((double)values[k]);
        if (value == NULL) goto failed;
        PyTuple_SET_ITEM(both, 1 + k, value);
    }
    return both;
failed:
    Py_DECREF(both);
    return NULL;
}

static PyMethodDef methods[] = {
    {"bind", (PyCFunction)(void (*)(void))bind, METH_FASTCALL,
     "bind(process, process_into): the addresses of the loaded library's iroiProcess and iroiProcessInto."},
    {"process", (PyCFunction)(void (*)(void))process, METH_FASTCALL,
     "process(mask, list, result, release) -> code: iroiProcess; release lets the GIL go during the call."},
    {"process_new", (PyCFunction)(void (*)(void))processNew, METH_FASTCALL,
     "process_new(mask, list, result, release, height, width) -> a new array drawn by iroiProcessInto, or its code."},
    {"process_into", (PyCFunction)(void (*)(void))processInto, METH_FASTCALL,
     "process_into(mask, list, result, release, pixels, height, width) -> code: iroiProcessInto into pixels."},
    {"polygon_record", (PyCFunction)(void (*)(void))polygonRecord, METH_FASTCALL,
     "polygon_record(vertices, kind, mode) -> (record, float32 vertices), or None for the checked path."},
    {"fixed_record", (PyCFunction)(void (*)(void))fixedRecord, METH_FASTCALL,
     "fixed_record(kind, mode, sizes_end, first_size_limit, *values) -> (record, *float32 values), or None."},
    {NULL, NULL, 0, NULL},
};

static struct PyModuleDef module = {
    PyModuleDef_HEAD_INIT, "mvsupport._calls", "The render calls of mvsupport without ctypes.", -1, methods,
    NULL, NULL, NULL, NULL,
};

PyMODINIT_FUNC PyInit__calls(void) {
    import_array();
    if (callsGilInit() != 0) {
        PyErr_SetString(PyExc_ImportError, "mvsupport._calls: cannot register its fork handler");
        return NULL;
    }
    return PyModule_Create(&module);
}

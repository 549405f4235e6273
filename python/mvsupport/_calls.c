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

#include "_calls.h"
#include "_calls_gil.h"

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
int32_t callsDrawImage(IroiMask* mask, IroiShapeList* list, IroiResult* result, int release) {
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
    const int32_t code = callsDrawImage(mask, list, result, release);
    return PyLong_FromLong(code);
}

/* The library call of process_into, and of process_new for a large mask, with
 * or without the GIL. */
int32_t callsDrawInto(IroiMask* mask, IroiShapeList* list, IroiResult* result, int release, uint8_t* pixels,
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

/* The arguments process_into and process_new share. */
typedef struct {
    IroiMask* mask;
    IroiShapeList* list;
    IroiResult* result;
    int release;
    npy_intp height, width;
} IntoArguments;

/* Reads (mask, list, result, release) and then height and width from
 * args[first]. */
static int intoArguments(const char* name, PyObject* const* args, Py_ssize_t count, Py_ssize_t expected,
                         Py_ssize_t first, IntoArguments* into) {
    if (count != expected) {
        PyErr_Format(PyExc_TypeError, "%s takes %zd arguments, got %zd", name, expected, count);
        return -1;
    }
    if (processIntoCall == NULL) {
        PyErr_SetString(PyExc_RuntimeError, "the library's calls are not bound");
        return -1;
    }
    if (callArguments(args, &into->mask, &into->list, &into->result, &into->release) != 0) return -1;
    into->height = PyLong_AsSsize_t(args[first]);
    into->width = PyLong_AsSsize_t(args[first + 1]);
    return PyErr_Occurred() ? -1 : 0;
}

/* From this size on a new array is drawn in place of the mask's image;
 * below it the image is drawn and copied, so that a view of a small mask
 * shows every render, as it did when numpy made the copies. */
enum { DRAWN_IN_PLACE_PIXELS = 16384 };

PyObject* callsNewPixels(IroiMask* mask, IroiShapeList* list, IroiResult* result, int release, Py_ssize_t height,
                         Py_ssize_t width, int32_t* code) {
    *code = 0;
    npy_intp dims[2] = {height, width};
    PyObject* pixels = PyArray_SimpleNew(2, dims, NPY_UINT8);
    if (pixels == NULL) return NULL;
    uint8_t* into = (uint8_t*)PyArray_DATA((PyArrayObject*)pixels);
    if (height * width < DRAWN_IN_PLACE_PIXELS) {
        *code = callsDrawImage(mask, list, result, release);
        if (*code == 0) memcpy(into, result->image->pixels, (size_t)(height * width));
    } else {
        *code = callsDrawInto(mask, list, result, release, into, (int32_t)width);
    }
    if (*code == 0) return pixels;
    Py_DECREF(pixels);
    return NULL;
}

int callsRowsOf(PyObject* array, Py_ssize_t height, Py_ssize_t width, uint8_t** pixels, int32_t* stride) {
    if (!PyArray_Check(array)) return -1;
    PyArrayObject* a = (PyArrayObject*)array;
    if (PyArray_TYPE(a) != NPY_UINT8 || PyArray_NDIM(a) != 2 || !PyArray_ISWRITEABLE(a) ||
        PyArray_DIM(a, 0) != height || PyArray_DIM(a, 1) != width || PyArray_STRIDE(a, 1) != 1 ||
        PyArray_STRIDE(a, 0) < width || PyArray_STRIDE(a, 0) > INT32_MAX)
        return -1;
    *pixels = (uint8_t*)PyArray_DATA(a);
    *stride = (int32_t)PyArray_STRIDE(a, 0);
    return 0;
}

/* process_new(mask, list, result, release, height, width) -> a new
 * C-contiguous (height, width) uint8 array drawn by iroiProcessInto, or
 * the call's code (an int) when it is not 0. */
static PyObject* processNew(PyObject* self, PyObject* const* args, Py_ssize_t count) {
    (void)self;
    IntoArguments a;
    if (intoArguments("process_new", args, count, 6, 4, &a) != 0) return NULL;
    if (a.height < 1 || a.width < 1 || a.width > INT32_MAX) {
        PyErr_SetString(PyExc_ValueError, "process_new needs a height and width of at least 1");
        return NULL;
    }
    int32_t code;
    PyObject* pixels = callsNewPixels(a.mask, a.list, a.result, a.release, a.height, a.width, &code);
    return pixels != NULL || code == 0 ? pixels : PyLong_FromLong(code);
}

/* process_into(mask, list, result, release, pixels, height, width) -> the
 * code of iroiProcessInto, drawing into pixels: a writable (height, width)
 * uint8 array whose columns are one byte apart and whose rows are at least
 * width apart (ValueError otherwise, nothing drawn). */
static PyObject* processInto(PyObject* self, PyObject* const* args, Py_ssize_t count) {
    (void)self;
    IntoArguments a;
    if (intoArguments("process_into", args, count, 7, 5, &a) != 0) return NULL;
    uint8_t* pixels;
    int32_t stride;
    if (callsRowsOf(args[4], a.height, a.width, &pixels, &stride) != 0) {
        PyErr_SetString(PyExc_ValueError, "pixels must be a writable (height, width) uint8 array, "
                                          "columns one byte apart");
        return NULL;
    }
    return PyLong_FromLong(callsDrawInto(a.mask, a.list, a.result, a.release, pixels, stride));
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
    {"polygon_record", (PyCFunction)(void (*)(void))callsPolygonRecord, METH_FASTCALL,
     "polygon_record(vertices, kind, mode) -> (record, float32 vertices), or None for the checked path."},
    {"fixed_record", (PyCFunction)(void (*)(void))callsFixedRecord, METH_FASTCALL,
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
    if (PyType_Ready(&CallsRendererType) < 0) return NULL;
    PyObject* made = PyModule_Create(&module);
    if (made == NULL) return NULL;
    if (PyModule_AddObjectRef(made, "Renderer", (PyObject*)&CallsRendererType) < 0) {
        Py_DECREF(made);
        return NULL;
    }
    return made;
}

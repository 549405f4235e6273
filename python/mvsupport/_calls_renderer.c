/* SPDX-License-Identifier: Apache-2.0 */
/* A Mask's renders of a list it has drawn before, in one call with no line
 * of Python: the Python steps of a render hold the GIL, and under threads
 * each of them may find the interpreter's objects in another core's cache,
 * which made them four times as long.
 *
 * The package keeps the renderer told of the list it last drew (remember):
 * its shapes, its record and the box it gave. A render whose shapes are the
 * very same objects, in the same order, is done here; any other returns
 * None and the package's own path draws it (and remembers the new list).
 * One lock serves both paths, so a Mask renders for one caller at a time;
 * a thread waits for it without the GIL.
 *
 * Invariant: while remembered, shapes, records and box are strong
 * references, and list points into records; mask is NULL once closed. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <pythread.h>

#include "_calls.h"

typedef struct {
    PyObject_HEAD
    PyThread_type_lock lock;
    PyObject* owner;         /* keeps the mask's memory */
    IroiMask* mask;          /* NULL once closed */
    PyObject* resultOwner;   /* the result record */
    IroiResult* result;
    Py_ssize_t height, width;
    int release;
    PyObject* view;          /* read-only view of the mask's image */
    PyObject* renderedType;  /* (pixels, box) */
    PyObject* shapes;        /* the list last drawn, as a tuple; NULL when none */
    PyObject* records;
    IroiShapeList* list;
    PyObject* box;
} Renderer;

static void lockTake(Renderer* r) {
    if (PyThread_acquire_lock(r->lock, NOWAIT_LOCK)) return;
    Py_BEGIN_ALLOW_THREADS
    PyThread_acquire_lock(r->lock, WAIT_LOCK);
    Py_END_ALLOW_THREADS
}

static void lockGive(Renderer* r) {
    PyThread_release_lock(r->lock);
}

static void forgetList(Renderer* r) {
    Py_CLEAR(r->shapes);
    Py_CLEAR(r->records);
    Py_CLEAR(r->box);
    r->list = NULL;
}

/* Whether shapes (a list or tuple) holds exactly the objects of known. */
static int sameShapes(PyObject* shapes, PyObject* known) {
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(shapes);
    if (n != PyTuple_GET_SIZE(known)) return 0;
    PyObject* const* a = PySequence_Fast_ITEMS(shapes);
    for (Py_ssize_t k = 0; k < n; ++k)
        if (a[k] != PyTuple_GET_ITEM(known, k)) return 0;
    return 1;
}

/* (pixels, box) as the package's Rendered: a tuple subtype made as
 * tuple.__new__ makes one. Steals pixels and box. */
static PyObject* renderedOf(Renderer* r, PyObject* pixels, PyObject* box) {
    PyTypeObject* type = (PyTypeObject*)r->renderedType;
    PyObject* both = type->tp_alloc(type, 2);
    if (both == NULL) {
        Py_DECREF(pixels);
        Py_DECREF(box);
        return NULL;
    }
    PyTuple_SET_ITEM(both, 0, pixels);
    PyTuple_SET_ITEM(both, 1, box);
    return both;
}

/* render(shapes, view, out) -> Rendered, or None when shapes are not the
 * list last remembered, the mask is closed, or out (None for a new array)
 * is not a uint8 array that the library can draw into: the package's path
 * draws those, and says what is wrong with out. */
static PyObject* rendererRender(Renderer* r, PyObject* const* args, Py_ssize_t count) {
    if (count != 3) {
        PyErr_SetString(PyExc_TypeError, "render takes shapes, view and out");
        return NULL;
    }
    PyObject *shapes = args[0], *out = args[2];
    if (!PyList_CheckExact(shapes) && !PyTuple_CheckExact(shapes)) Py_RETURN_NONE;
    const int view = PyObject_IsTrue(args[1]);
    if (view < 0) return NULL;
    uint8_t* rows = NULL;
    int32_t stride = 0;
    if (out != Py_None && (view || callsRowsOf(out, r->height, r->width, &rows, &stride) != 0)) Py_RETURN_NONE;
    lockTake(r);
    if (r->mask == NULL || r->shapes == NULL || !sameShapes(shapes, r->shapes)) {
        lockGive(r);
        Py_RETURN_NONE;
    }
    int32_t code;
    PyObject* pixels;
    if (view) {
        code = callsDrawImage(r->mask, r->list, r->result, r->release);
        pixels = code == 0 ? Py_NewRef(r->view) : NULL;
    } else if (rows != NULL) {
        code = callsDrawInto(r->mask, r->list, r->result, r->release, rows, stride);
        pixels = code == 0 ? Py_NewRef(out) : NULL;
    } else {
        pixels = callsNewPixels(r->mask, r->list, r->result, r->release, r->height, r->width, &code);
    }
    PyObject* box = Py_NewRef(r->box);
    lockGive(r);
    if (pixels == NULL) {
        Py_DECREF(box);
        if (code != 0) PyErr_Format(PyExc_RuntimeError, "iroiProcess failed with %d", (int)code);
        return NULL;
    }
    return renderedOf(r, pixels, box);
}

/* remember(shapes, records, list, box): the list the package just drew,
 * while it holds the lock (acquire). shapes a tuple, records the object
 * holding the list record at address list, box what the render gave. */
static PyObject* rendererRemember(Renderer* r, PyObject* const* args, Py_ssize_t count) {
    if (count != 4 || !PyTuple_CheckExact(args[0])) {
        PyErr_SetString(PyExc_TypeError, "remember takes a tuple of shapes, records, the list's address and box");
        return NULL;
    }
    IroiShapeList* list = (IroiShapeList*)PyLong_AsVoidPtr(args[2]);
    if (list == NULL) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_ValueError, "remember needs the list's address");
        return NULL;
    }
    PyObject* old[3] = {r->shapes, r->records, r->box};
    r->shapes = Py_NewRef(args[0]);
    r->records = Py_NewRef(args[1]);
    r->list = list;
    r->box = Py_NewRef(args[3]);
    for (int k = 0; k < 3; ++k) Py_XDECREF(old[k]);
    Py_RETURN_NONE;
}

/* close(): no more renders here, while the package holds the lock. */
static PyObject* rendererClose(Renderer* r, PyObject* unused) {
    (void)unused;
    r->mask = NULL;
    forgetList(r);
    Py_CLEAR(r->view);
    Py_RETURN_NONE;
}

static PyObject* rendererAcquire(Renderer* r, PyObject* unused) {
    (void)unused;
    lockTake(r);
    Py_RETURN_TRUE;
}

static PyObject* rendererRelease(Renderer* r, PyObject* unused) {
    (void)unused;
    lockGive(r);
    Py_RETURN_NONE;
}

/* Renderer(owner, mask, result_owner, result, height, width, release, view, rendered_type) */
static PyObject* rendererNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    PyObject *owner, *maskAddress, *resultOwner, *resultAddress, *view, *renderedType;
    Py_ssize_t height, width;
    int release;
    static char* names[] = {"owner", "mask", "result_owner", "result", "height", "width", "release", "view",
                            "rendered_type", NULL};
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOOOnnpOO:Renderer", names, &owner, &maskAddress, &resultOwner,
                                     &resultAddress, &height, &width, &release, &view, &renderedType))
        return NULL;
    if (!PyType_Check(renderedType) || !PyType_IsSubtype((PyTypeObject*)renderedType, &PyTuple_Type)) {
        PyErr_SetString(PyExc_TypeError, "rendered_type must be a tuple type");
        return NULL;
    }
    IroiMask* mask = (IroiMask*)PyLong_AsVoidPtr(maskAddress);
    IroiResult* result = (IroiResult*)PyLong_AsVoidPtr(resultAddress);
    if (PyErr_Occurred()) return NULL;
    if (mask == NULL || result == NULL || height < 1 || width < 1 || width > INT32_MAX) {
        PyErr_SetString(PyExc_ValueError, "Renderer needs a mask, a result and its size");
        return NULL;
    }
    Renderer* r = (Renderer*)type->tp_alloc(type, 0);
    if (r == NULL) return NULL;
    r->lock = PyThread_allocate_lock();
    if (r->lock == NULL) {
        Py_DECREF(r);
        return PyErr_NoMemory();
    }
    r->owner = Py_NewRef(owner);
    r->mask = mask;
    r->resultOwner = Py_NewRef(resultOwner);
    r->result = result;
    r->height = height;
    r->width = width;
    r->release = release;
    r->view = Py_NewRef(view);
    r->renderedType = Py_NewRef(renderedType);
    return (PyObject*)r;
}

static int rendererTraverse(Renderer* r, visitproc visit, void* arg) {
    Py_VISIT(r->owner);
    Py_VISIT(r->resultOwner);
    Py_VISIT(r->view);
    Py_VISIT(r->renderedType);
    Py_VISIT(r->shapes);
    Py_VISIT(r->records);
    Py_VISIT(r->box);
    return 0;
}

static int rendererClear(Renderer* r) {
    r->mask = NULL;
    forgetList(r);
    Py_CLEAR(r->view);
    Py_CLEAR(r->renderedType);
    Py_CLEAR(r->resultOwner);
    Py_CLEAR(r->owner);
    return 0;
}

static void rendererDealloc(Renderer* r) {
    PyObject_GC_UnTrack(r);
    rendererClear(r);
    if (r->lock != NULL) PyThread_free_lock(r->lock);
    Py_TYPE(r)->tp_free((PyObject*)r);
}

static PyMethodDef rendererMethods[] = {
    {"render", (PyCFunction)(void (*)(void))rendererRender, METH_FASTCALL,
     "render(shapes, view, out) -> Rendered, or None for a list not remembered or an out it cannot draw into."},
    {"remember", (PyCFunction)(void (*)(void))rendererRemember, METH_FASTCALL,
     "remember(shapes, records, list, box): the list just drawn, under the lock."},
    {"close", (PyCFunction)rendererClose, METH_NOARGS, "close(): no more renders, under the lock."},
    {"acquire", (PyCFunction)rendererAcquire, METH_NOARGS, "acquire(): takes the mask's lock (without the GIL while waiting)."},
    {"release", (PyCFunction)rendererRelease, METH_NOARGS, "release(): gives the mask's lock back."},
    {NULL, NULL, 0, NULL},
};

PyTypeObject CallsRendererType = {
    PyVarObject_HEAD_INIT(NULL, 0).tp_name = "mvsupport._calls.Renderer",
    .tp_basicsize = sizeof(Renderer),
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC,
    .tp_doc = "A mask's renders of the list it drew last, and the lock of its renders.",
    .tp_new = rendererNew,
    .tp_dealloc = (destructor)rendererDealloc,
    .tp_traverse = (traverseproc)rendererTraverse,
    .tp_clear = (inquiry)rendererClear,
    .tp_methods = rendererMethods,
};

/* SPDX-License-Identifier: Apache-2.0 */
/* The quick path of a shape's construction: plain numbers well inside the
 * limits checked, rounded to float32 and packed as the library's record, in
 * one call. Anything else is left to the package's checked path, which names
 * what is wrong; so both give the same record for what this takes. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <float.h>
#include <stdint.h>
#include <string.h>

#include "_calls.h"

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
PyObject* callsPolygonRecord(PyObject* self, PyObject* const* args, Py_ssize_t count) {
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
PyObject* callsFixedRecord(PyObject* self, PyObject* const* args, Py_ssize_t count) {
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

/* SPDX-License-Identifier: Apache-2.0 */
/* What the units of the calls module share. Invariant: every library call
 * goes through callsDrawImage or callsDrawInto, which hold or let go the GIL
 * as asked and take it back through the gate (_calls_gil.h). */
#pragma once

#include <Python.h>

#include "mvsupport.h"

typedef int32_t (*ProcessCall)(IroiMask*, IroiShapeList*, IroiResult*);
typedef int32_t (*ProcessIntoCall)(IroiMask*, IroiShapeList*, IroiResult*, uint8_t*, int32_t);

/* iroiProcess, or iroiProcessInto into (pixels, stride); release lets the GIL
 * go during the call. The library's code. */
int32_t callsDrawImage(IroiMask* mask, IroiShapeList* list, IroiResult* result, int release);
int32_t callsDrawInto(IroiMask* mask, IroiShapeList* list, IroiResult* result, int release, uint8_t* pixels,
                      int32_t stride);
/* A new (height, width) uint8 array holding the render: NULL with *code the
 * library's when it refused, NULL with *code 0 and an exception set when
 * there was no memory. */
PyObject* callsNewPixels(IroiMask* mask, IroiShapeList* list, IroiResult* result, int release, Py_ssize_t height,
                         Py_ssize_t width, int32_t* code);

/* The rows of out when it is a writable (height, width) uint8 array with
 * columns one byte apart and rows at least width apart: 0 with *pixels and
 * *stride set; -1 otherwise. */
int callsRowsOf(PyObject* out, Py_ssize_t height, Py_ssize_t width, uint8_t** pixels, int32_t* stride);

/* _calls_records.c */
PyObject* callsPolygonRecord(PyObject* self, PyObject* const* args, Py_ssize_t count);
PyObject* callsFixedRecord(PyObject* self, PyObject* const* args, Py_ssize_t count);

/* _calls_renderer.c */
extern PyTypeObject CallsRendererType;

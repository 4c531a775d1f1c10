#!/usr/bin/python3
"""Writes stand-in recognition models for the tests: make_models.py OUTDIR.

OUTDIR/faces/ gets a detector and a recogniser under the published names and
with their published inputs and outputs, made of plain operators so that a
test knows what they answer:
  detector: a stride-32 cell scores the mean over its 32 x 32 block of the
    brightest colour sample (0..255 mapped to 0..1); the box is the cell
    itself and the landmarks sit at fixed places in it. Strides 8 and 16
    score nothing.
  recogniser: the mean red, green and blue of the aligned face, spread over
    three orthogonal blocks of the 128 values.
OUTDIR/faces-short-kps/ holds a detector whose kps_32 is too short.
OUTDIR/models.json lists the files written (name, sha256, size) under "faces"
and "text", for BRINDLEX_TEST_MODEL_TABLE.
"""
import hashlib
import json
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = [helper.make_opsetid("", 13)]
DETECTOR = "face_detection_yunet_2023mar.onnx"
RECOGNIZER = "face_recognition_sface_2021dec_pg.onnx"
# Landmarks inside a cell, in cell units: eyes, nose tip, mouth corners.
KPS = [0.3, 0.35, 0.7, 0.35, 0.5, 0.55, 0.35, 0.75, 0.65, 0.75]


def const(name, arr):
    return helper.make_node("Constant", [], [name], value=numpy_helper.from_array(np.asarray(arr), name + "_v"))


def detector(kps32_cells=400):
    nodes = [
        helper.make_node("ReduceMax", ["input"], ["bright"], axes=[1], keepdims=1),
        helper.make_node("AveragePool", ["bright"], ["pooled"], kernel_shape=[32, 32], strides=[32, 32]),
        const("scale", np.array(1.0 / 255.0, dtype=np.float32)),
        helper.make_node("Mul", ["pooled", "scale"], ["unit"]),
        const("shape32", np.array([1, 400, 1], dtype=np.int64)),
        helper.make_node("Reshape", ["unit", "shape32"], ["score32"]),
        helper.make_node("Identity", ["score32"], ["cls_32"]),
        helper.make_node("Identity", ["score32"], ["obj_32"]),
    ]
    outputs = []
    for st in (8, 16, 32):
        n = (640 // st) ** 2
        if st != 32:
            nodes.append(const("cls_%d" % st, np.zeros((1, n, 1), dtype=np.float32)))
            nodes.append(const("obj_%d" % st, np.zeros((1, n, 1), dtype=np.float32)))
        box = np.tile(np.array([0.5, 0.5, 0.0, 0.0], dtype=np.float32), (1, n, 1))
        nodes.append(const("bbox_%d" % st, box))
        cells = kps32_cells if st == 32 else n
        nodes.append(const("kps_%d" % st, np.tile(np.array(KPS, dtype=np.float32), (1, cells, 1))))
    for kind, width in (("cls", 1), ("obj", 1), ("bbox", 4), ("kps", 10)):
        for st in (8, 16, 32):
            n = (640 // st) ** 2
            if kind == "kps" and st == 32:
                n = kps32_cells
            outputs.append(helper.make_tensor_value_info("%s_%d" % (kind, st), TensorProto.FLOAT, [1, n, width]))
    graph = helper.make_graph(nodes, "detector", [helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, 640, 640])], outputs)
    return helper.make_model(graph, opset_imports=OPSET)


def recognizer():
    spread = np.zeros((3, 128), dtype=np.float32)
    spread[0, 0:43] = 1
    spread[1, 43:86] = 1
    spread[2, 86:128] = 1
    nodes = [
        helper.make_node("ReduceMean", ["data"], ["mean"], axes=[2, 3], keepdims=0),
        const("spread", spread),
        helper.make_node("MatMul", ["mean", "spread"], ["fc1"]),
    ]
    graph = helper.make_graph(nodes, "recognizer", [helper.make_tensor_value_info("data", TensorProto.FLOAT, [1, 3, 112, 112])],
                              [helper.make_tensor_value_info("fc1", TensorProto.FLOAT, [1, 128])])
    return helper.make_model(graph, opset_imports=OPSET)


def save(model, path):
    onnx.checker.check_model(model)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    onnx.save(model, path)
    data = open(path, "rb").read()
    return {"name": os.path.basename(path), "sha256": hashlib.sha256(data).hexdigest(), "size": len(data)}


def main():
    out = sys.argv[1]
    rows = [save(detector(), os.path.join(out, "faces", DETECTOR)), save(recognizer(), os.path.join(out, "faces", RECOGNIZER))]
    save(detector(kps32_cells=399), os.path.join(out, "faces-short-kps", DETECTOR))
    with open(os.path.join(out, "models.json"), "w") as f:
        json.dump({"faces": rows, "text": []}, f, indent=1)


if __name__ == "__main__":
    main()

"""The image library's exports as ctypes declares them: name -> (result
type, argument types), in include/pixvane.h's order. Made from that header
by `python3 pixvane/_exportgen.py` (the build's python-stub target); do not edit."""

import ctypes
from ctypes import POINTER, c_char_p, c_float, c_int32, c_uint32, c_void_p
from typing import Dict, Tuple


class RECT(ctypes.Structure):
    """The Windows ``RECT`` as include/pixvane.h declares it."""

    _fields_ = [("left", c_int32), ("top", c_int32), ("right", c_int32), ("bottom", c_int32)]


# The function types of arguments, called as the exports are.
_FUNCTYPE = getattr(ctypes, "WINFUNCTYPE", ctypes.CFUNCTYPE)
PixvaneRowSource = _FUNCTYPE(c_void_p, c_void_p, c_int32)


PROTOTYPES: Dict[str, Tuple[object, Tuple[object, ...]]] = {
    "AllocDIBHandle": (c_void_p, (c_int32, c_int32)),
    "IsValidDIBHandle": (c_int32, (c_void_p,)),
    "PixvaneImagePixels": (c_void_p, (c_void_p, POINTER(c_int32), POINTER(c_int32))),
    "FreeDIBHandle": (c_void_p, (c_void_p,)),
    "ImgNewDib": (c_void_p, (c_int32, c_int32, c_uint32, c_int32)),
    "Light": (c_void_p, (c_void_p, c_int32, c_int32)),
    "Gamma": (c_void_p, (c_void_p, c_float)),
    "Colorize": (c_void_p, (c_void_p, c_int32, c_int32)),
    "RGBtoHSL": (c_uint32, (c_uint32,)),
    "HSLtoRGB": (c_uint32, (c_uint32,)),
    "ConvertToGray": (c_void_p, (c_void_p,)),
    "HistogramEqualize": (c_void_p, (c_void_p,)),
    "HistogramNormalize": (c_void_p, (c_void_p,)),
    "HistogramStretch": (c_void_p, (c_void_p, c_int32)),
    "DeRedEye": (c_int32, (c_void_p, POINTER(RECT))),
    "IsRectInRect": (c_int32, (POINTER(RECT), POINTER(RECT))),
    "DIBFilter": (c_void_p, (c_void_p, POINTER(c_int32), c_int32, c_int32, c_int32)),
    "BlurDIB": (c_void_p, (c_void_p, c_float)),
    "SharpDIB": (c_void_p, (c_void_p, c_float)),
    "Emboss": (c_void_p, (c_void_p, c_int32)),
    "Mosiac": (c_void_p, (c_void_p, c_int32)),
    "Windy": (c_void_p, (c_void_p, c_int32, c_int32, c_int32)),
    "ClipDIB": (c_void_p, (c_void_p, POINTER(RECT))),
    "FlipDIB": (c_void_p, (c_void_p, c_int32)),
    "Rotate90": (c_void_p, (c_void_p,)),
    "BilinearInterpolation": (c_void_p, (c_void_p, c_int32, c_int32)),
    "ResampleDIB": (c_void_p, (c_void_p, c_int32, c_int32, c_int32, c_uint32)),
    "QuickResample": (c_void_p, (c_void_p, c_int32, c_int32)),
    "ResampleDIBFiltered": (c_void_p, (c_void_p, c_int32, c_int32, c_int32, c_int32)),
    "ResampleRowsFiltered": (c_void_p, (c_int32, c_int32, PixvaneRowSource, c_void_p, c_int32, c_int32, c_int32, c_int32)),
    "ResampleRowsPossible": (c_int32, (c_int32, c_int32, c_int32, c_int32, c_int32)),
    "DIBMixingOverWrite": (c_int32, (c_void_p, c_void_p, c_int32, c_int32)),
    "DIBMixingWithColorKey": (c_int32, (c_void_p, c_void_p, c_int32, c_int32, c_uint32)),
    "DIBMixingWithAlphaBlend": (c_int32, (c_void_p, c_void_p, c_int32, c_int32)),
    "GetHandleFormBitmap": (c_void_p, (c_void_p,)),
    "GetBitmapFromDIB": (c_void_p, (c_void_p, c_int32)),
    "SaveDIB": (c_int32, (c_void_p, c_char_p)),
    "SaveBitmap": (c_int32, (c_void_p, c_char_p)),
    "PixvaneSetThreadCount": (c_int32, (c_int32,)),
    "PixvaneGetThreadCount": (c_int32, ()),
}

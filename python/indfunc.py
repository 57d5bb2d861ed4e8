"""Indicator-function helpers of darar2.

`darar2.indfunc()` imports this module; nothing in darar2 calls into it.
"""

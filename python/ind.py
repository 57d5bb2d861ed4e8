"""Technical-indicator helpers of darar2.

`darar2.ind()` imports this module; nothing in darar2 calls into it.
"""

"""Date and time helpers of darar2.

`darar2.zvdatetime()` imports this module; nothing in darar2 calls into it.
"""

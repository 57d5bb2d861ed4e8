"""Shows that the module is built and importable; grows into the example strategy."""
import darar2

print("darar2", darar2.__version__)

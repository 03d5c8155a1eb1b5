"""In-memory emulator of the Kavrin file-hosting service for the tests.

The core (core.py) owns the listeners, the router, the journal and the fault
switches; every other module of this package that defines ``register(app)``
adds its routes when the emulator starts, so a new service area is a new
module and nothing else.
"""

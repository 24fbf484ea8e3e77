import sys

from .cli import main

if __name__ == "__main__":  # importing the module (as type checkers do) runs nothing
    sys.exit(main(prog="python -m dravik"))

from .cli import run

if __name__ == "__main__":  # importing the module (as type checkers do) runs nothing
    run(prog="python -m dravik")

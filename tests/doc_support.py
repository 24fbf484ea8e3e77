"""Docstring checks: the specified text, then possibly more (an example, a
paragraph on a keyword added since) after a blank line."""


def specified(doc, text):
    return doc == text or doc.startswith(text + "\n\n")

"""velmoran: machine learning on one native engine, ``velmoran._core``."""

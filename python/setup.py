"""The wheel of the tolp package, with the C face's library bundled (built by `make python`)."""

import os

from setuptools import setup
from setuptools.dist import Distribution
from wheel.bdist_wheel import bdist_wheel


class BinaryDistribution(Distribution):
    """The package holds a compiled library: the wheel is for this platform only."""

    def has_ext_modules(self):
        return True


class PlatformWheel(bdist_wheel):
    """Any Python 3 on this platform: the library is C, loaded through ctypes."""

    def finalize_options(self):
        super().finalize_options()
        self.root_is_pure = False

    def get_tag(self):
        _, _, platform = super().get_tag()
        return "py3", "none", platform


setup(
    name="tolp",
    version=os.environ.get("TOLP_VERSION", "0"),
    description="Tolp presentations (.tlp files) from Python: frames, sound, catalogues, "
    "collections converted on Dask",
    license="MIT",
    packages=["tolp", "tolp.collections"],
    package_data={"tolp": ["libtolp.so", "py.typed", "*.pyi"]},
    python_requires=">=3.9",
    install_requires=["numpy"],
    extras_require={"collections": ["distributed"], "pandas": ["pandas"]},
    distclass=BinaryDistribution,
    cmdclass={"bdist_wheel": PlatformWheel},
    zip_safe=False,
)

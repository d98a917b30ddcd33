"""The family catalogue of the tests: every entry point of the module with a
builder of its compute callable and the protocol it follows with a
ComputeControl.

The cancel, thread and ownership stress tests run every entry of ENTRIES,
the calculator-frame tests every calculator entry, and test_module.py takes
the order of the Python surface from here. A new family adds its entries (in
the order its binding registers them) and, for a calculator, its option
record to OPTION_RECORDS; the stress tests then cover it without an edit.

Every builder takes the entry's species and keyword overrides of its
parameters, and returns compute(numbers, positions, cells, pbc, offsets,
control=None).
"""

from collections.abc import Callable
from dataclasses import dataclass, field
from pathlib import Path

import numpy as np

import _velnor as v

DATA = Path(__file__).resolve().parents[1] / "data"
H_O = (1, 8)
SI_O = (14, 8)
MG_O = (12, 8)

CONTROL = ["CancelledError", "ComputeControl"]
# The option records, registered after every calculator in this order.
OPTION_RECORDS = [
    "SoapOptions",
    "ZANTHMlffOptions",
    "SoapTurboOptions",
    "AcsfOptions",
    "MtpOptions",
    "NepOptions",
]


@dataclass(frozen=True)
class Protocol:
    """What a call does with its control.

    start: "reset" (reset(n_structures) once the arguments pass their checks,
    which clears an earlier cancel), "refuse, reset" (CancelledError at once,
    counters untouched, when the control is already cancelled; else the
    reset) or "none" (no reset: an earlier cancel stops the call at its first
    test point). counts: completed() grows by one per finished structure.
    """

    start: str
    counts: bool


RESET = Protocol("reset", counts=True)
REFUSE_RESET = Protocol("refuse, reset", counts=True)
NO_RESET = Protocol("none", counts=True)
READ_ONLY = Protocol("none", counts=False)


@dataclass(frozen=True)
class Frame:
    """A calculator's frame: its closed message and where the closed flag is
    tested ("under_lock": once the calculator's mutex is held, so a call that
    waits for it is refused by a close() meanwhile; "before_lock": before the
    wait, so such a call still runs)."""

    closed_message: str
    closed_check: str


@dataclass(frozen=True)
class Entry:
    surface: str  # the module attribute called
    species: tuple[int, int]
    build: Callable = field(repr=False)  # build(species, **overrides) -> calculator or compute
    protocol: Protocol | None  # None: the entry point takes no control
    frame: Frame | None = None  # calculators only

    def calculator(self, **overrides):
        """A new calculator of a calculator entry."""
        assert self.frame is not None
        return self.build(self.species, **overrides)

    def compute(self, **overrides):
        """compute(numbers, positions, cells, pbc, offsets, control=None)."""
        made = self.build(self.species, **overrides)
        return made.compute if self.frame is not None else made


def function(name, *arguments, **defaults):
    """Builder of a module function called as name(*batch, species?, *arguments,
    control=control, **keywords); `species_first` puts the species list first."""
    species_first = defaults.pop("species_first", False)

    def build(species, **overrides):
        call = getattr(v, name)
        keywords = {**defaults, **overrides}
        head = (list(species),) if species_first else ()

        def compute(*batch, control=None):
            return call(*batch, *head, *arguments, control=control, **keywords)

        return compute

    build.keywords = defaults  # what variants of the entry override
    return build


def calculator(class_name, options_name, make_fields=None, **defaults):
    """Builder of a calculator whose option record gets `defaults` (and what
    make_fields(species) adds) over its own defaults, then the overrides."""

    def build(species, **overrides):
        options = getattr(v, options_name)()
        fields = {**(make_fields(species) if make_fields else {}), **defaults, **overrides}
        for name, value in fields.items():
            setattr(options, name, value)
        return getattr(v, class_name)(options)

    return build


def neighbor_graph(species, cutoff=3.5):
    """The first structure of the batch through build_neighbor_graph; the two
    offsets are read once each."""

    def compute(numbers, positions, cells, pbc, offsets):
        start, end = int(offsets[0]), int(offsets[1])
        return v.build_neighbor_graph(
            numbers[start:end], positions[start:end], cells[0], pbc[0], cutoff
        )

    return compute


def soap_fields(species):
    n, l_max = 3, 3
    widths = np.linspace(0.5, 4.0, n)
    return dict(
        species=list(species),
        species_weights=[1.0] * len(species),
        n_max=n,
        l_max=l_max,
        sigma=0.5,
        r_cut=3.0,
        alphas=[1 / (2 * w * w) for w in widths] * (l_max + 1),
        betas=np.tile(np.eye(n).ravel(), l_max + 1).tolist(),
        inner_average=False,
    )


def soap_turbo_fields(species):
    k = len(species)
    return dict(
        species=list(species),
        alpha_max=[3] * k,
        atom_sigma_r=[0.5] * k,
        atom_sigma_r_scaling=[0.0] * k,
        atom_sigma_t=[0.5] * k,
        atom_sigma_t_scaling=[0.0] * k,
        amplitude_scaling=[0.0] * k,
        central_weight=[1.0] * k,
        l_max=3,
        rcut_hard=4.0,
        rcut_soft=3.5,
        nf=4.0,
    )


def species_only(species):
    return dict(species=list(species))


SOAP_FRAME = Frame("SOAP calculator is closed", "under_lock")
NEP_FRAME = Frame("NEP calculator is closed", "before_lock")
MTP_FRAME = Frame("MTP calculator is closed", "before_lock")
ANGLE_GRID = dict(grid_min=0.0, grid_max=180.0, grid_sigma=4.0, grid_n=46)
DISTANCE_GRID = dict(grid_min=0.0, grid_max=5.0, grid_sigma=0.2, grid_n=30)
COSINE_GRID = dict(grid_min=-1.0, grid_max=1.0, grid_sigma=0.05)
SPHERICAL = dict(species_first=True, cutoff=3.0, max_radial=4, max_angular=4)


def mbtr(geometry, **fields):
    grid = ANGLE_GRID if geometry == 3 else DISTANCE_GRID
    fields = {"weighting": 0, "r_cut": 3.0, **grid, **fields}
    return function("compute_mbtr", species_first=True, geometry=geometry, **fields)


def mtp(path="", **fields):
    defaults = dict(max_dist=4.0, radial_basis_size=4, radial_funcs_count=1, max_rank=2)
    return calculator(
        "MtpCalculator",
        "MtpOptions",
        species_only,
        potential_path=str(path),
        **(defaults if not path else {}),
        **fields,
    )


def nep(threads):
    return calculator(
        "NepCalculator",
        "NepOptions",
        model_path=str(DATA / "nep" / "nep4_mgo.txt"),
        num_threads=threads,
    )


# name -> entry, in the order in which the module registers the entry points.
ENTRIES = {
    "neighbor_graph": Entry("build_neighbor_graph", H_O, neighbor_graph, None),
    "coulomb_matrix": Entry(
        "compute_coulomb_matrix", H_O, function("compute_coulomb_matrix", 6, "sorted_l2"), RESET
    ),
    **{
        f"matrix_{name}": Entry(
            "compute_matrix",
            H_O,
            function("compute_matrix", 30, kind=kind, permutation=permutation),
            REFUSE_RESET,
        )
        for kind, name, permutation in (
            (0, "sine", "none"),
            (1, "ewald", "eigenspectrum"),
            (2, "coulomb", "sorted_l2"),
        )
    },
    "mbtr_distance": Entry(
        "compute_mbtr", H_O, mbtr(1, weighting=1, scale=1.5, normalization=2), REFUSE_RESET
    ),
    "mbtr_inverse_distance": Entry("compute_mbtr", H_O, mbtr(2), REFUSE_RESET),
    "mbtr_angle": Entry("compute_mbtr", H_O, mbtr(3), REFUSE_RESET),
    "mbtr_local_distance": Entry("compute_mbtr", H_O, mbtr(1, local=True), REFUSE_RESET),
    "mbtr_local_inverse_distance": Entry("compute_mbtr", H_O, mbtr(2, local=True), REFUSE_RESET),
    "mbtr_local_angle": Entry("compute_mbtr", H_O, mbtr(3, local=True), REFUSE_RESET),
    "mbtr_local_cosine": Entry(
        "compute_mbtr",
        H_O,
        mbtr(4, weighting=3, r_cut=3.5, local=True, grid_n=50, **COSINE_GRID),
        REFUSE_RESET,
    ),
    "ead": Entry(
        "compute_ead",
        H_O,
        function("compute_ead", max_degree=3, cutoff=3.5, eta=[1.0], rs=[0.0, 1.0]),
        REFUSE_RESET,
    ),
    "pyxtal_so3": Entry("compute_pyxtal", H_O, function("compute_pyxtal", kind=0), REFUSE_RESET),
    "pyxtal_so4": Entry("compute_pyxtal", H_O, function("compute_pyxtal", kind=1), REFUSE_RESET),
    "pyxtal_so4_triplets": Entry(
        "compute_pyxtal",
        H_O,
        function("compute_pyxtal", kind=3, twojmax=4, diagonal=3, cutoff=3.5),
        REFUSE_RESET,
    ),
    "featomic_composition": Entry(
        "compute_featomic_atomic_composition",
        H_O,
        function("compute_featomic_atomic_composition", species_first=True),
        RESET,
    ),
    "featomic_composition_atoms": Entry(
        "compute_featomic_atomic_composition",
        H_O,
        function("compute_featomic_atomic_composition", species_first=True, per_system=False),
        RESET,
    ),
    "featomic_sorted_distances": Entry(
        "compute_featomic_sorted_distances",
        H_O,
        function("compute_featomic_sorted_distances", 3.0, 4, species_first=True),
        RESET,
    ),
    "featomic_neighbor_list": Entry(
        "compute_featomic_neighbor_list",
        H_O,
        function("compute_featomic_neighbor_list", 3.0, self_pairs=True),
        RESET,
    ),
    **{
        f"featomic_{name}": Entry(
            "compute_featomic_spherical",
            H_O,
            function("compute_featomic_spherical", kind=kind, **SPHERICAL, **extra),
            RESET,
        )
        for kind, name, extra in (
            (0, "expansion", {}),
            (1, "kind1", {}),
            (2, "radial_spectrum", {}),
            (3, "power_spectrum", {}),
            (4, "lode", {"k_cutoff": 2.0}),
        )
    },
    "featomic_by_pair": Entry(
        "compute_featomic_spherical_by_pair",
        H_O,
        function(
            "compute_featomic_spherical_by_pair",
            species_first=True,
            cutoff=3.0,
            max_radial=2,
            max_angular=2,
        ),
        RESET,
    ),
    "soap": Entry(
        "SoapCalculator",
        H_O,
        calculator("SoapCalculator", "SoapOptions", soap_fields),
        RESET,
        SOAP_FRAME,
    ),
    "soap_inner_average": Entry(
        "SoapCalculator",
        H_O,
        calculator("SoapCalculator", "SoapOptions", soap_fields, inner_average=True),
        RESET,
        SOAP_FRAME,
    ),
    "soap_outer_average": Entry(
        "SoapCalculator",
        H_O,
        calculator("SoapCalculator", "SoapOptions", soap_fields, outer_average=True),
        RESET,
        SOAP_FRAME,
    ),
    "soap_turbo": Entry(
        "SoapTurboCalculator",
        H_O,
        calculator("SoapTurboCalculator", "SoapTurboOptions", soap_turbo_fields),
        RESET,
        Frame("SOAPTurbo calculator is closed", "before_lock"),
    ),
    "acsf": Entry(
        "AcsfCalculator",
        H_O,
        calculator(
            "AcsfCalculator",
            "AcsfOptions",
            species_only,
            r_cut=4.0,
            g2_params=[1.0, 0.5, 0.5, 1.5],
            n_g2=2,
            g3_params=[1.0],
            n_g3=1,
            g4_params=[0.5, 1.0, 1.0, 0.3, 2.0, -1.0],
            n_g4=2,
            g5_params=[0.4, 1.0, 1.0],
            n_g5=1,
        ),
        RESET,
        Frame("ACSF calculator is closed", "under_lock"),
    ),
    "zanth_mlff": Entry(
        "ZANTHMlffCalculator",
        H_O,
        calculator("ZANTHMlffCalculator", "ZANTHMlffOptions", species_only, r_cut=4.0),
        RESET,
        Frame("ZANTH-MLFF calculator is closed", "under_lock"),
    ),
    "mtp_builtin": Entry("MtpCalculator", H_O, mtp(), NO_RESET, MTP_FRAME),
    "mtp_mlip2": Entry(
        "MtpCalculator", H_O, mtp(DATA / "mtp" / "two_species.mtp"), NO_RESET, MTP_FRAME
    ),
    "mtp_mlip4": Entry(
        "MtpCalculator",
        SI_O,
        mtp(DATA / "mlip4" / "chebyshev_two_species.json"),
        NO_RESET,
        MTP_FRAME,
    ),
    "nep_whole_batch": Entry("NepCalculator", MG_O, nep(0), READ_ONLY, NEP_FRAME),
    "nep_per_structure": Entry("NepCalculator", MG_O, nep(1), READ_ONLY, NEP_FRAME),
}

CALCULATORS = [name for name, entry in ENTRIES.items() if entry.frame is not None]
WITH_CONTROL = [name for name, entry in ENTRIES.items() if entry.protocol is not None]


def surface():
    """The Python surface in registration order: the control, the module
    functions, the calculators, then the option records."""
    entry_points = list(dict.fromkeys(entry.surface for entry in ENTRIES.values()))
    return CONTROL + entry_points + OPTION_RECORDS

// The built-in project templates, compiled into the app and parsed once on first use.
#include "vantery/features/projects/domain/project_template_document.h"

namespace vantery::projects {

const char *projectTemplateDocument() {
    return R"json({
 "design": {
  "key": "design",
  "version": 1,
  "features": {
   "sprints": false,
   "releases": false,
   "calendar": true,
   "estimates": "none",
   "estimate_values": null,
   "due_dates_prominent": false,
   "tab_order": [
    "board",
    "calendar",
    "list",
    "table"
   ]
  },
  "types": [
   {
    "system_key": "epic"
   },
   {
    "system_key": "request",
    "default": true
   },
   {
    "system_key": "deliverable"
   },
   {
    "system_key": "task"
   },
   {
    "system_key": "subtask"
   }
  ],
  "workflows": [
   {
    "system_key": "default",
    "name": {
     "en": "Design",
     "es-419": "Diseño",
     "fr-CA": "Design",
     "sr-Cyrl": "Дизајн"
    },
    "restrict_transitions": false,
    "statuses": [
     {
      "system_key": "requested",
      "category": "not_started",
      "color": "#8A8F98",
      "initial": true,
      "column": "requested"
     },
     {
      "system_key": "briefed",
      "category": "not_started",
      "color": "#0891B2",
      "initial": false,
      "column": "briefed"
     },
     {
      "system_key": "in_progress",
      "category": "started",
      "color": "#2563EB",
      "initial": false,
      "column": "in_progress"
     },
     {
      "system_key": "in_review",
      "category": "started",
      "color": "#7C3AED",
      "initial": false,
      "column": "in_review"
     },
     {
      "system_key": "changes_requested",
      "category": "started",
      "color": "#EA580C",
      "initial": false,
      "column": "changes_requested"
     },
     {
      "system_key": "approved",
      "category": "done",
      "color": "#16A34A",
      "initial": false,
      "column": "approved"
     },
     {
      "system_key": "canceled",
      "category": "canceled",
      "color": "#9CA3AF",
      "initial": false,
      "column": "canceled"
     }
    ],
    "transitions": []
   }
  ],
  "type_workflows": {
   "*": "default"
  },
  "board_columns": [
   {
    "system_key": "requested",
    "statuses": [
     "requested"
    ],
    "wip_limit": null
   },
   {
    "system_key": "briefed",
    "statuses": [
     "briefed"
    ],
    "wip_limit": null
   },
   {
    "system_key": "in_progress",
    "statuses": [
     "in_progress"
    ],
    "wip_limit": null
   },
   {
    "system_key": "in_review",
    "statuses": [
     "in_review"
    ],
    "wip_limit": null
   },
   {
    "system_key": "changes_requested",
    "statuses": [
     "changes_requested"
    ],
    "wip_limit": null
   },
   {
    "system_key": "approved",
    "statuses": [
     "approved"
    ],
    "wip_limit": null
   },
   {
    "system_key": "canceled",
    "statuses": [
     "canceled"
    ],
    "wip_limit": null
   }
  ],
  "fields": [
   {
    "system_key": "deliverable_kind",
    "kind": "single_select",
    "name": {
     "en": "Deliverable kind",
     "es-419": "Tipo de entregable",
     "fr-CA": "Type de livrable",
     "sr-Cyrl": "Врста испоруке"
    },
    "options": [
     {
      "id": "16e673d9-a3a1-5c7c-bd0e-422404c7d685",
      "label": {
       "en": "Graphic",
       "es-419": "Gráfico",
       "fr-CA": "Graphisme",
       "sr-Cyrl": "Графика"
      },
      "color": "#7C3AED"
     },
     {
      "id": "fd1a6f32-f16f-53c3-a07d-11288a1b38e8",
      "label": {
       "en": "Video",
       "es-419": "Video",
       "fr-CA": "Vidéo",
       "sr-Cyrl": "Видео"
      },
      "color": "#DB2777"
     },
     {
      "id": "bc106e2a-596e-5aa6-bb3a-59f77788d42c",
      "label": {
       "en": "Copy",
       "es-419": "Texto",
       "fr-CA": "Rédaction",
       "sr-Cyrl": "Текст"
      },
      "color": "#0891B2"
     },
     {
      "id": "e06bcb9e-9c45-5cdb-aa97-fedf9adfc05e",
      "label": {
       "en": "Web",
       "es-419": "Web",
       "fr-CA": "Web",
       "sr-Cyrl": "Веб"
      },
      "color": "#2563EB"
     },
     {
      "id": "0488d538-7951-5e06-b5a7-b533b758b56d",
      "label": {
       "en": "Print",
       "es-419": "Impreso",
       "fr-CA": "Imprimé",
       "sr-Cyrl": "Штампа"
      },
      "color": "#65A30D"
     }
    ],
    "type_keys": null,
    "required_on_create": false
   },
   {
    "system_key": "review_link",
    "kind": "url",
    "name": {
     "en": "Review link",
     "es-419": "Enlace de revisión",
     "fr-CA": "Lien de révision",
     "sr-Cyrl": "Линк за преглед"
    },
    "options": null,
    "type_keys": null,
    "required_on_create": false
   }
  ],
  "labels": [],
  "starter_docs": [
   {
    "system_key": "creative_brief",
    "title": {
     "en": "Creative brief template",
     "es-419": "Plantilla de brief creativo",
     "fr-CA": "Modèle de brief créatif",
     "sr-Cyrl": "Шаблон креативног брифа"
    }
   },
   {
    "system_key": "brand_guidelines",
    "title": {
     "en": "Brand guidelines",
     "es-419": "Guía de marca",
     "fr-CA": "Normes graphiques",
     "sr-Cyrl": "Смернице бренда"
    }
   }
  ]
 },
 "marketing": {
  "key": "marketing",
  "version": 1,
  "features": {
   "sprints": false,
   "releases": false,
   "calendar": true,
   "estimates": "none",
   "estimate_values": null,
   "due_dates_prominent": false,
   "tab_order": [
    "board",
    "list",
    "calendar",
    "table"
   ]
  },
  "types": [
   {
    "system_key": "campaign"
   },
   {
    "system_key": "deliverable",
    "default": true
   },
   {
    "system_key": "task"
   },
   {
    "system_key": "subtask"
   }
  ],
  "workflows": [
   {
    "system_key": "default",
    "name": {
     "en": "Marketing",
     "es-419": "Marketing",
     "fr-CA": "Marketing",
     "sr-Cyrl": "Маркетинг"
    },
    "restrict_transitions": false,
    "statuses": [
     {
      "system_key": "todo",
      "category": "not_started",
      "color": "#6B7280",
      "initial": true,
      "column": "todo"
     },
     {
      "system_key": "in_progress",
      "category": "started",
      "color": "#2563EB",
      "initial": false,
      "column": "in_progress"
     },
     {
      "system_key": "waiting",
      "category": "started",
      "color": "#CA8A04",
      "initial": false,
      "column": "waiting"
     },
     {
      "system_key": "done",
      "category": "done",
      "color": "#16A34A",
      "initial": false,
      "column": "done"
     },
     {
      "system_key": "canceled",
      "category": "canceled",
      "color": "#9CA3AF",
      "initial": false,
      "column": "canceled"
     }
    ],
    "transitions": []
   }
  ],
  "type_workflows": {
   "*": "default"
  },
  "board_columns": [
   {
    "system_key": "todo",
    "statuses": [
     "todo"
    ],
    "wip_limit": null
   },
   {
    "system_key": "in_progress",
    "statuses": [
     "in_progress"
    ],
    "wip_limit": null
   },
   {
    "system_key": "waiting",
    "statuses": [
     "waiting"
    ],
    "wip_limit": null
   },
   {
    "system_key": "done",
    "statuses": [
     "done"
    ],
    "wip_limit": null
   },
   {
    "system_key": "canceled",
    "statuses": [
     "canceled"
    ],
    "wip_limit": null
   }
  ],
  "fields": [
   {
    "system_key": "channel",
    "kind": "multi_select",
    "name": {
     "en": "Channel",
     "es-419": "Canal",
     "fr-CA": "Canal",
     "sr-Cyrl": "Канал"
    },
    "options": [
     {
      "id": "948721aa-da1a-525b-84b2-328245a8051e",
      "label": {
       "en": "Email",
       "es-419": "Correo",
       "fr-CA": "Courriel",
       "sr-Cyrl": "Имејл"
      },
      "color": "#2563EB"
     },
     {
      "id": "69abdaeb-80da-52bf-8eb2-11c817015b70",
      "label": {
       "en": "Social",
       "es-419": "Redes sociales",
       "fr-CA": "Réseaux sociaux",
       "sr-Cyrl": "Друштвене мреже"
      },
      "color": "#DB2777"
     },
     {
      "id": "b8bbb542-809f-5a98-8f43-b5093bc8d8e6",
      "label": {
       "en": "Web",
       "es-419": "Web",
       "fr-CA": "Web",
       "sr-Cyrl": "Веб"
      },
      "color": "#0891B2"
     },
     {
      "id": "a2bd6c75-3bd8-50fd-a1c9-3c1574ae2c6d",
      "label": {
       "en": "Events",
       "es-419": "Eventos",
       "fr-CA": "Événements",
       "sr-Cyrl": "Догађаји"
      },
      "color": "#D97706"
     },
     {
      "id": "a2d3379e-8dcc-506b-a9ca-ebb49ed0d10c",
      "label": {
       "en": "Print",
       "es-419": "Impresos",
       "fr-CA": "Imprimé",
       "sr-Cyrl": "Штампа"
      },
      "color": "#65A30D"
     }
    ],
    "type_keys": null,
    "required_on_create": false
   },
   {
    "system_key": "publish_date",
    "kind": "date",
    "name": {
     "en": "Publish date",
     "es-419": "Fecha de publicación",
     "fr-CA": "Date de publication",
     "sr-Cyrl": "Датум објављивања"
    },
    "options": null,
    "type_keys": null,
    "required_on_create": false
   },
   {
    "system_key": "budget",
    "kind": "number",
    "name": {
     "en": "Budget",
     "es-419": "Presupuesto",
     "fr-CA": "Budget",
     "sr-Cyrl": "Буџет"
    },
    "options": null,
    "type_keys": null,
    "required_on_create": false
   }
  ],
  "labels": [],
  "starter_docs": [
   {
    "system_key": "campaign_brief",
    "title": {
     "en": "Campaign brief template",
     "es-419": "Plantilla de brief de campaña",
     "fr-CA": "Modèle de brief de campagne",
     "sr-Cyrl": "Шаблон брифа кампање"
    }
   },
   {
    "system_key": "content_calendar_guide",
    "title": {
     "en": "Content calendar guide",
     "es-419": "Guía del calendario de contenidos",
     "fr-CA": "Guide du calendrier de contenu",
     "sr-Cyrl": "Водич за календар садржаја"
    }
   }
  ]
 },
 "ops": {
  "key": "ops",
  "version": 1,
  "features": {
   "sprints": false,
   "releases": false,
   "calendar": true,
   "estimates": "none",
   "estimate_values": null,
   "due_dates_prominent": true,
   "tab_order": [
    "board",
    "list",
    "calendar",
    "table"
   ]
  },
  "types": [
   {
    "system_key": "request",
    "default": true
   },
   {
    "system_key": "incident"
   },
   {
    "system_key": "task"
   },
   {
    "system_key": "subtask"
   }
  ],
  "workflows": [
   {
    "system_key": "default",
    "name": {
     "en": "Requests",
     "es-419": "Solicitudes",
     "fr-CA": "Demandes",
     "sr-Cyrl": "Захтеви"
    },
    "restrict_transitions": false,
    "statuses": [
     {
      "system_key": "new",
      "category": "not_started",
      "color": "#8A8F98",
      "initial": true,
      "column": "new"
     },
     {
      "system_key": "triaged",
      "category": "not_started",
      "color": "#0891B2",
      "initial": false,
      "column": "triaged"
     },
     {
      "system_key": "in_progress",
      "category": "started",
      "color": "#2563EB",
      "initial": false,
      "column": "in_progress"
     },
     {
      "system_key": "waiting_on_requester",
      "category": "started",
      "color": "#CA8A04",
      "initial": false,
      "column": "waiting_on_requester"
     },
     {
      "system_key": "resolved",
      "category": "done",
      "color": "#16A34A",
      "initial": false,
      "column": "resolved"
     },
     {
      "system_key": "wont_do",
      "category": "canceled",
      "color": "#9CA3AF",
      "initial": false,
      "column": "wont_do"
     }
    ],
    "transitions": []
   },
   {
    "system_key": "incident",
    "name": {
     "en": "Incidents",
     "es-419": "Incidentes",
     "fr-CA": "Incidents",
     "sr-Cyrl": "Инциденти"
    },
    "restrict_transitions": false,
    "statuses": [
     {
      "system_key": "reported",
      "category": "not_started",
      "color": "#DC2626",
      "initial": true,
      "column": "reported"
     },
     {
      "system_key": "investigating",
      "category": "started",
      "color": "#EA580C",
      "initial": false,
      "column": "investigating"
     },
     {
      "system_key": "mitigated",
      "category": "started",
      "color": "#0D9488",
      "initial": false,
      "column": "mitigated"
     },
     {
      "system_key": "resolved",
      "category": "done",
      "color": "#16A34A",
      "initial": false,
      "column": "resolved"
     },
     {
      "system_key": "canceled",
      "category": "canceled",
      "color": "#9CA3AF",
      "initial": false,
      "column": "canceled"
     }
    ],
    "transitions": []
   }
  ],
  "type_workflows": {
   "incident": "incident",
   "*": "default"
  },
  "board_columns": [
   {
    "system_key": "new",
    "statuses": [
     "new"
    ],
    "wip_limit": null
   },
   {
    "system_key": "reported",
    "statuses": [
     "reported"
    ],
    "wip_limit": null
   },
   {
    "system_key": "triaged",
    "statuses": [
     "triaged"
    ],
    "wip_limit": null
   },
   {
    "system_key": "investigating",
    "statuses": [
     "investigating"
    ],
    "wip_limit": null
   },
   {
    "system_key": "in_progress",
    "statuses": [
     "in_progress"
    ],
    "wip_limit": null
   },
   {
    "system_key": "mitigated",
    "statuses": [
     "mitigated"
    ],
    "wip_limit": null
   },
   {
    "system_key": "waiting_on_requester",
    "statuses": [
     "waiting_on_requester"
    ],
    "wip_limit": null
   },
   {
    "system_key": "resolved",
    "statuses": [
     "resolved"
    ],
    "wip_limit": null
   },
   {
    "system_key": "wont_do",
    "statuses": [
     "wont_do"
    ],
    "wip_limit": null
   },
   {
    "system_key": "canceled",
    "statuses": [
     "canceled"
    ],
    "wip_limit": null
   }
  ],
  "fields": [
   {
    "system_key": "category",
    "kind": "single_select",
    "name": {
     "en": "Category",
     "es-419": "Categoría",
     "fr-CA": "Catégorie",
     "sr-Cyrl": "Категорија"
    },
    "options": [
     {
      "id": "1ea7ac4d-0599-5ed8-ae92-bb51273eceeb",
      "label": {
       "en": "Hardware",
       "es-419": "Hardware",
       "fr-CA": "Matériel",
       "sr-Cyrl": "Хардвер"
      },
      "color": "#6B7280"
     },
     {
      "id": "24150f94-813d-5ea7-910a-38571bb4108f",
      "label": {
       "en": "Software",
       "es-419": "Software",
       "fr-CA": "Logiciel",
       "sr-Cyrl": "Софтвер"
      },
      "color": "#2563EB"
     },
     {
      "id": "9d6d92d2-582f-53d6-8570-4441f569a952",
      "label": {
       "en": "Access",
       "es-419": "Acceso",
       "fr-CA": "Accès",
       "sr-Cyrl": "Приступ"
      },
      "color": "#7C3AED"
     },
     {
      "id": "2b5912fd-8bf5-5407-a816-016a02929df0",
      "label": {
       "en": "Facilities",
       "es-419": "Instalaciones",
       "fr-CA": "Installations",
       "sr-Cyrl": "Просторије"
      },
      "color": "#D97706"
     },
     {
      "id": "b9fc51d4-935f-559f-b41b-527b4db89884",
      "label": {
       "en": "Other",
       "es-419": "Otra",
       "fr-CA": "Autre",
       "sr-Cyrl": "Друго"
      },
      "color": "#8A8F98"
     }
    ],
    "type_keys": null,
    "required_on_create": false
   },
   {
    "system_key": "requester",
    "kind": "member",
    "name": {
     "en": "Requester",
     "es-419": "Solicitante",
     "fr-CA": "Personne demandeuse",
     "sr-Cyrl": "Подносилац захтева"
    },
    "options": null,
    "type_keys": null,
    "required_on_create": false
   },
   {
    "system_key": "impact",
    "kind": "single_select",
    "name": {
     "en": "Impact",
     "es-419": "Impacto",
     "fr-CA": "Impact",
     "sr-Cyrl": "Утицај"
    },
    "options": [
     {
      "id": "96c4a0cf-8baf-5298-a746-d0daf44a98fb",
      "label": {
       "en": "Low",
       "es-419": "Bajo",
       "fr-CA": "Faible",
       "sr-Cyrl": "Низак"
      },
      "color": "#16A34A"
     },
     {
      "id": "7544fcd4-fdd1-5bd7-aa19-969cd4e01854",
      "label": {
       "en": "Medium",
       "es-419": "Medio",
       "fr-CA": "Moyen",
       "sr-Cyrl": "Средњи"
      },
      "color": "#CA8A04"
     },
     {
      "id": "6e3d36fe-85bc-57e6-96ee-18e7280c9b8a",
      "label": {
       "en": "High",
       "es-419": "Alto",
       "fr-CA": "Élevé",
       "sr-Cyrl": "Висок"
      },
      "color": "#DC2626"
     }
    ],
    "type_keys": null,
    "required_on_create": false
   }
  ],
  "labels": [],
  "starter_docs": [
   {
    "system_key": "how_to_request_help",
    "title": {
     "en": "How to request help",
     "es-419": "Cómo pedir ayuda",
     "fr-CA": "Comment demander de l’aide",
     "sr-Cyrl": "Како затражити помоћ"
    }
   },
   {
    "system_key": "runbook",
    "title": {
     "en": "Runbook template",
     "es-419": "Plantilla de manual de operaciones",
     "fr-CA": "Modèle de guide d’exploitation",
     "sr-Cyrl": "Шаблон оперативног приручника"
    }
   }
  ]
 },
 "software_kanban": {
  "key": "software_kanban",
  "version": 1,
  "features": {
   "sprints": false,
   "releases": true,
   "calendar": true,
   "estimates": "none",
   "estimate_values": null,
   "due_dates_prominent": false,
   "tab_order": [
    "board",
    "list",
    "releases",
    "table",
    "calendar",
    "reports"
   ]
  },
  "types": [
   {
    "system_key": "epic"
   },
   {
    "system_key": "story"
   },
   {
    "system_key": "task",
    "default": true
   },
   {
    "system_key": "bug"
   },
   {
    "system_key": "chore"
   },
   {
    "system_key": "subtask"
   }
  ],
  "workflows": [
   {
    "system_key": "default",
    "name": {
     "en": "Development",
     "es-419": "Desarrollo",
     "fr-CA": "Développement",
     "sr-Cyrl": "Развој"
    },
    "restrict_transitions": false,
    "statuses": [
     {
      "system_key": "todo",
      "category": "not_started",
      "color": "#6B7280",
      "initial": true,
      "column": "todo"
     },
     {
      "system_key": "in_progress",
      "category": "started",
      "color": "#2563EB",
      "initial": false,
      "column": "in_progress"
     },
     {
      "system_key": "in_review",
      "category": "started",
      "color": "#7C3AED",
      "initial": false,
      "column": "in_review"
     },
     {
      "system_key": "done",
      "category": "done",
      "color": "#16A34A",
      "initial": false,
      "column": "done"
     },
     {
      "system_key": "canceled",
      "category": "canceled",
      "color": "#9CA3AF",
      "initial": false,
      "column": "canceled"
     }
    ],
    "transitions": []
   },
   {
    "system_key": "bug",
    "name": {
     "en": "Bugs",
     "es-419": "Errores",
     "fr-CA": "Bogues",
     "sr-Cyrl": "Грешке"
    },
    "restrict_transitions": false,
    "statuses": [
     {
      "system_key": "triage",
      "category": "not_started",
      "color": "#D97706",
      "initial": true,
      "column": "triage"
     },
     {
      "system_key": "todo",
      "category": "not_started",
      "color": "#6B7280",
      "initial": false,
      "column": "todo"
     },
     {
      "system_key": "in_progress",
      "category": "started",
      "color": "#2563EB",
      "initial": false,
      "column": "in_progress"
     },
     {
      "system_key": "in_review",
      "category": "started",
      "color": "#7C3AED",
      "initial": false,
      "column": "in_review"
     },
     {
      "system_key": "done",
      "category": "done",
      "color": "#16A34A",
      "initial": false,
      "column": "done"
     },
     {
      "system_key": "wont_fix",
      "category": "canceled",
      "color": "#9CA3AF",
      "initial": false,
      "column": "wont_fix"
     }
    ],
    "transitions": []
   }
  ],
  "type_workflows": {
   "bug": "bug",
   "*": "default"
  },
  "board_columns": [
   {
    "system_key": "triage",
    "statuses": [
     "triage"
    ],
    "wip_limit": null
   },
   {
    "system_key": "todo",
    "statuses": [
     "todo"
    ],
    "wip_limit": null
   },
   {
    "system_key": "in_progress",
    "statuses": [
     "in_progress"
    ],
    "wip_limit": 5
   },
   {
    "system_key": "in_review",
    "statuses": [
     "in_review"
    ],
    "wip_limit": null
   },
   {
    "system_key": "done",
    "statuses": [
     "done"
    ],
    "wip_limit": null
   },
   {
    "system_key": "canceled",
    "statuses": [
     "canceled"
    ],
    "wip_limit": null
   },
   {
    "system_key": "wont_fix",
    "statuses": [
     "wont_fix"
    ],
    "wip_limit": null
   }
  ],
  "fields": [
   {
    "system_key": "component",
    "kind": "multi_select",
    "name": {
     "en": "Component",
     "es-419": "Componente",
     "fr-CA": "Composant",
     "sr-Cyrl": "Компонента"
    },
    "options": [],
    "type_keys": null,
    "required_on_create": false
   },
   {
    "system_key": "environment",
    "kind": "single_select",
    "name": {
     "en": "Environment",
     "es-419": "Entorno",
     "fr-CA": "Environnement",
     "sr-Cyrl": "Окружење"
    },
    "options": [
     {
      "id": "37eafb42-7555-54d4-b602-0e3c168556bc",
      "label": {
       "en": "Production",
       "es-419": "Producción",
       "fr-CA": "Production",
       "sr-Cyrl": "Продукција"
      },
      "color": "#DC2626"
     },
     {
      "id": "26f53694-4158-5fcf-81f0-530826633800",
      "label": {
       "en": "Staging",
       "es-419": "Preproducción",
       "fr-CA": "Préproduction",
       "sr-Cyrl": "Претпродукција"
      },
      "color": "#D97706"
     },
     {
      "id": "01bb1e68-17bb-5dcd-aacd-7333d3d3bb6b",
      "label": {
       "en": "Development",
       "es-419": "Desarrollo",
       "fr-CA": "Développement",
       "sr-Cyrl": "Развој"
      },
      "color": "#2563EB"
     }
    ],
    "type_keys": [
     "bug"
    ],
    "required_on_create": false
   }
  ],
  "labels": [],
  "starter_docs": [
   {
    "system_key": "definition_of_done",
    "title": {
     "en": "Definition of done",
     "es-419": "Definición de terminado",
     "fr-CA": "Définition de terminé",
     "sr-Cyrl": "Дефиниција завршеног"
    }
   },
   {
    "system_key": "release_process",
    "title": {
     "en": "Release process",
     "es-419": "Proceso de publicación",
     "fr-CA": "Processus de publication",
     "sr-Cyrl": "Процес издавања"
    }
   }
  ]
 },
 "software_scrum": {
  "key": "software_scrum",
  "version": 1,
  "features": {
   "sprints": true,
   "releases": true,
   "calendar": true,
   "estimates": "points",
   "estimate_values": [
    1,
    2,
    3,
    5,
    8,
    13
   ],
   "due_dates_prominent": false,
   "tab_order": [
    "board",
    "backlog",
    "sprints",
    "releases",
    "table",
    "calendar",
    "reports"
   ]
  },
  "types": [
   {
    "system_key": "epic"
   },
   {
    "system_key": "story",
    "default": true
   },
   {
    "system_key": "task"
   },
   {
    "system_key": "bug"
   },
   {
    "system_key": "chore"
   },
   {
    "system_key": "subtask"
   }
  ],
  "workflows": [
   {
    "system_key": "default",
    "name": {
     "en": "Development",
     "es-419": "Desarrollo",
     "fr-CA": "Développement",
     "sr-Cyrl": "Развој"
    },
    "restrict_transitions": false,
    "statuses": [
     {
      "system_key": "backlog",
      "category": "not_started",
      "color": "#8A8F98",
      "initial": true,
      "column": null
     },
     {
      "system_key": "todo",
      "category": "not_started",
      "color": "#6B7280",
      "initial": false,
      "column": "todo"
     },
     {
      "system_key": "in_progress",
      "category": "started",
      "color": "#2563EB",
      "initial": false,
      "column": "in_progress"
     },
     {
      "system_key": "in_review",
      "category": "started",
      "color": "#7C3AED",
      "initial": false,
      "column": "in_review"
     },
     {
      "system_key": "done",
      "category": "done",
      "color": "#16A34A",
      "initial": false,
      "column": "done"
     },
     {
      "system_key": "canceled",
      "category": "canceled",
      "color": "#9CA3AF",
      "initial": false,
      "column": "canceled"
     }
    ],
    "transitions": []
   },
   {
    "system_key": "bug",
    "name": {
     "en": "Bugs",
     "es-419": "Errores",
     "fr-CA": "Bogues",
     "sr-Cyrl": "Грешке"
    },
    "restrict_transitions": false,
    "statuses": [
     {
      "system_key": "triage",
      "category": "not_started",
      "color": "#D97706",
      "initial": true,
      "column": "triage"
     },
     {
      "system_key": "todo",
      "category": "not_started",
      "color": "#6B7280",
      "initial": false,
      "column": "todo"
     },
     {
      "system_key": "in_progress",
      "category": "started",
      "color": "#2563EB",
      "initial": false,
      "column": "in_progress"
     },
     {
      "system_key": "in_review",
      "category": "started",
      "color": "#7C3AED",
      "initial": false,
      "column": "in_review"
     },
     {
      "system_key": "done",
      "category": "done",
      "color": "#16A34A",
      "initial": false,
      "column": "done"
     },
     {
      "system_key": "wont_fix",
      "category": "canceled",
      "color": "#9CA3AF",
      "initial": false,
      "column": "wont_fix"
     }
    ],
    "transitions": []
   }
  ],
  "type_workflows": {
   "bug": "bug",
   "*": "default"
  },
  "board_columns": [
   {
    "system_key": "triage",
    "statuses": [
     "triage"
    ],
    "wip_limit": null
   },
   {
    "system_key": "todo",
    "statuses": [
     "todo"
    ],
    "wip_limit": null
   },
   {
    "system_key": "in_progress",
    "statuses": [
     "in_progress"
    ],
    "wip_limit": null
   },
   {
    "system_key": "in_review",
    "statuses": [
     "in_review"
    ],
    "wip_limit": null
   },
   {
    "system_key": "done",
    "statuses": [
     "done"
    ],
    "wip_limit": null
   },
   {
    "system_key": "canceled",
    "statuses": [
     "canceled"
    ],
    "wip_limit": null
   },
   {
    "system_key": "wont_fix",
    "statuses": [
     "wont_fix"
    ],
    "wip_limit": null
   }
  ],
  "fields": [
   {
    "system_key": "component",
    "kind": "multi_select",
    "name": {
     "en": "Component",
     "es-419": "Componente",
     "fr-CA": "Composant",
     "sr-Cyrl": "Компонента"
    },
    "options": [],
    "type_keys": null,
    "required_on_create": false
   },
   {
    "system_key": "environment",
    "kind": "single_select",
    "name": {
     "en": "Environment",
     "es-419": "Entorno",
     "fr-CA": "Environnement",
     "sr-Cyrl": "Окружење"
    },
    "options": [
     {
      "id": "f1fee440-e07d-576c-b2fe-241ad1e0d3b0",
      "label": {
       "en": "Production",
       "es-419": "Producción",
       "fr-CA": "Production",
       "sr-Cyrl": "Продукција"
      },
      "color": "#DC2626"
     },
     {
      "id": "02087708-1d24-517d-82c9-7a951bbb39c0",
      "label": {
       "en": "Staging",
       "es-419": "Preproducción",
       "fr-CA": "Préproduction",
       "sr-Cyrl": "Претпродукција"
      },
      "color": "#D97706"
     },
     {
      "id": "730ce145-f089-5335-a2f8-877c053c0c6a",
      "label": {
       "en": "Development",
       "es-419": "Desarrollo",
       "fr-CA": "Développement",
       "sr-Cyrl": "Развој"
      },
      "color": "#2563EB"
     }
    ],
    "type_keys": [
     "bug"
    ],
    "required_on_create": false
   }
  ],
  "labels": [],
  "starter_docs": [
   {
    "system_key": "definition_of_done",
    "title": {
     "en": "Definition of done",
     "es-419": "Definición de terminado",
     "fr-CA": "Définition de terminé",
     "sr-Cyrl": "Дефиниција завршеног"
    }
   },
   {
    "system_key": "release_process",
    "title": {
     "en": "Release process",
     "es-419": "Proceso de publicación",
     "fr-CA": "Processus de publication",
     "sr-Cyrl": "Процес издавања"
    }
   },
   {
    "system_key": "sprint_retrospective",
    "title": {
     "en": "Sprint retrospective template",
     "es-419": "Plantilla de retrospectiva del sprint",
     "fr-CA": "Modèle de rétrospective de sprint",
     "sr-Cyrl": "Шаблон ретроспективе спринта"
    }
   }
  ]
 }
}
)json";
}

}  // namespace vantery::projects

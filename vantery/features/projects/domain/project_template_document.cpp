// The built-in project templates, compiled into the app and parsed once on first use.
#include "vantery/features/projects/domain/project_template_document.h"

namespace vantery::projects {

// Returns one JSON text holding the project templates, keyed by template key, with the same key
// repeated in each entry's "key". The pointer refers to a string literal, so it stays valid for
// the whole run, is the same data on each call and must not be freed or written to. Within a
// template the parts refer to each other by system_key: type_workflows maps a type to a workflow,
// a workflow's statuses name a board column, and board_columns lists those statuses again. A
// renamed key therefore has to change in all these places. Each template marks one default type,
// and each workflow one initial status.
const char *projectTemplateDocument() {
    // The raw literal keeps backslashes as typed, so \n in the document bodies reaches the JSON
    // parser as an escape and becomes a line break there. Everything up to the closing delimiter
    // is data, so a C++ comment inside would break the JSON. As an example of the links, in ops
    // the type incident maps to the workflow incident, whose initial status reported sits in the
    // column reported, while request matches only "*" and gets default, starting at new. Both
    // workflows share the column resolved. In software_scrum the status backlog has a null column,
    // and no board column lists it.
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
    },
    "body": {
     "en": "## Background\n\n- Why this work, and why now\n\n## Objective\n\n- What the work must achieve\n\n## Audience\n\n- Who it speaks to\n\n## Deliverables\n\n- [ ] Formats and sizes\n- [ ] Due dates\n\n## Approvals\n\n- Who signs off",
     "es-419": "## Contexto\n\n- Por qué este trabajo y por qué ahora\n\n## Objetivo\n\n- Qué debe lograr el trabajo\n\n## Público\n\n- A quién se dirige\n\n## Entregables\n\n- [ ] Formatos y tamaños\n- [ ] Fechas de entrega\n\n## Aprobaciones\n\n- Quién aprueba",
     "fr-CA": "## Contexte\n\n- Pourquoi ce travail, et pourquoi maintenant\n\n## Objectif\n\n- Ce que le travail doit accomplir\n\n## Public\n\n- À qui il s’adresse\n\n## Livrables\n\n- [ ] Formats et dimensions\n- [ ] Échéances\n\n## Approbations\n\n- Qui approuve",
     "sr-Cyrl": "## Контекст\n\n- Зашто овај посао и зашто сада\n\n## Циљ\n\n- Шта посао треба да постигне\n\n## Публика\n\n- Коме се обраћа\n\n## Испоруке\n\n- [ ] Формати и величине\n- [ ] Рокови\n\n## Одобрења\n\n- Ко одобрава"
    }
   },
   {
    "system_key": "brand_guidelines",
    "title": {
     "en": "Brand guidelines",
     "es-419": "Guía de marca",
     "fr-CA": "Normes graphiques",
     "sr-Cyrl": "Смернице бренда"
    },
    "body": {
     "en": "## Logo\n\n- Clear space and smallest size\n- Uses to avoid\n\n## Colours\n\n- Primary and secondary colours with their codes\n\n## Type\n\n- Typefaces for headings and body text\n\n## Voice\n\n- How the brand sounds, with examples",
     "es-419": "## Logotipo\n\n- Espacio libre y tamaño mínimo\n- Usos que evitar\n\n## Colores\n\n- Colores primarios y secundarios con sus códigos\n\n## Tipografía\n\n- Tipografías para títulos y texto\n\n## Tono\n\n- Cómo suena la marca, con ejemplos",
     "fr-CA": "## Logo\n\n- Zone de protection et taille minimale\n- Usages à éviter\n\n## Couleurs\n\n- Couleurs principales et secondaires avec leurs codes\n\n## Typographie\n\n- Polices des titres et du texte\n\n## Ton\n\n- Comment la marque s’exprime, avec des exemples",
     "sr-Cyrl": "## Лого\n\n- Заштитна зона и најмања величина\n- Употребе које треба избегавати\n\n## Боје\n\n- Примарне и секундарне боје са кодовима\n\n## Писмо\n\n- Фонтови за наслове и текст\n\n## Тон\n\n- Како бренд звучи, са примерима"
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
    },
    "body": {
     "en": "## Goal\n\n- What the campaign must achieve, and how it is measured\n\n## Audience\n\n- Who it reaches\n\n## Message\n\n- The one thing they should remember\n\n## Channels and dates\n\n- [ ] Channels\n- [ ] Launch and end dates\n\n## Budget\n\n- Amount and who approves it",
     "es-419": "## Meta\n\n- Qué debe lograr la campaña y cómo se mide\n\n## Público\n\n- A quién llega\n\n## Mensaje\n\n- Lo único que deben recordar\n\n## Canales y fechas\n\n- [ ] Canales\n- [ ] Fechas de inicio y fin\n\n## Presupuesto\n\n- Monto y quién lo aprueba",
     "fr-CA": "## But\n\n- Ce que la campagne doit accomplir, et comment le mesurer\n\n## Public\n\n- Qui elle rejoint\n\n## Message\n\n- La chose à retenir\n\n## Canaux et dates\n\n- [ ] Canaux\n- [ ] Dates de lancement et de fin\n\n## Budget\n\n- Montant et qui l’approuve",
     "sr-Cyrl": "## Циљ\n\n- Шта кампања треба да постигне и како се мери\n\n## Публика\n\n- Кога досеже\n\n## Порука\n\n- Једна ствар коју треба да запамте\n\n## Канали и датуми\n\n- [ ] Канали\n- [ ] Датуми почетка и краја\n\n## Буџет\n\n- Износ и ко га одобрава"
    }
   },
   {
    "system_key": "content_calendar_guide",
    "title": {
     "en": "Content calendar guide",
     "es-419": "Guía del calendario de contenidos",
     "fr-CA": "Guide du calendrier de contenu",
     "sr-Cyrl": "Водич за календар садржаја"
    },
    "body": {
     "en": "## How to add a piece\n\n- Create an item with its channel and publish date\n- Put the draft's link in the description\n\n## Review\n\n- [ ] Draft ready a week before publishing\n- [ ] Reviewed and approved\n- [ ] Scheduled\n\n## Cadence\n\n- How often each channel publishes",
     "es-419": "## Cómo agregar una pieza\n\n- Crea un elemento con su canal y fecha de publicación\n- Pon el enlace del borrador en la descripción\n\n## Revisión\n\n- [ ] Borrador listo una semana antes de publicar\n- [ ] Revisado y aprobado\n- [ ] Programado\n\n## Frecuencia\n\n- Cada cuánto publica cada canal",
     "fr-CA": "## Ajouter un contenu\n\n- Créez un élément avec son canal et sa date de publication\n- Mettez le lien du brouillon dans la description\n\n## Révision\n\n- [ ] Brouillon prêt une semaine avant la publication\n- [ ] Révisé et approuvé\n- [ ] Planifié\n\n## Fréquence\n\n- À quel rythme chaque canal publie",
     "sr-Cyrl": "## Како додати објаву\n\n- Направите ставку са каналом и датумом објаве\n- Ставите везу ка нацрту у опис\n\n## Преглед\n\n- [ ] Нацрт спреман недељу дана пре објаве\n- [ ] Прегледано и одобрено\n- [ ] Заказано\n\n## Ритам\n\n- Колико често сваки канал објављује"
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
    },
    "body": {
     "en": "## Steps\n\n1. Search the open requests first\n2. Create a request with a short title\n3. Say what you need and by when\n\n## A good request has\n\n- What happened and what you expected\n- Who is affected\n- Screenshots or error messages\n\n## Urgent?\n\n- Set the priority to Urgent and post in the channel",
     "es-419": "## Pasos\n\n1. Busca primero entre las solicitudes abiertas\n2. Crea una solicitud con un título breve\n3. Di qué necesitas y para cuándo\n\n## Una buena solicitud incluye\n\n- Qué pasó y qué esperabas\n- A quién afecta\n- Capturas de pantalla o mensajes de error\n\n## ¿Es urgente?\n\n- Pon la prioridad en Urgente y escribe en el canal",
     "fr-CA": "## Étapes\n\n1. Cherchez d’abord parmi les demandes ouvertes\n2. Créez une demande avec un titre court\n3. Dites ce dont vous avez besoin et pour quand\n\n## Une bonne demande contient\n\n- Ce qui s’est passé et ce que vous attendiez\n- Qui est touché\n- Des captures d’écran ou des messages d’erreur\n\n## Urgent?\n\n- Mettez la priorité à Urgente et écrivez dans le canal",
     "sr-Cyrl": "## Кораци\n\n1. Прво претражите отворене захтеве\n2. Направите захтев са кратким насловом\n3. Наведите шта вам треба и до када\n\n## Добар захтев садржи\n\n- Шта се десило и шта сте очекивали\n- Кога погађа\n- Снимке екрана или поруке о грешци\n\n## Хитно?\n\n- Поставите приоритет на Хитно и пишите у каналу"
    }
   },
   {
    "system_key": "runbook",
    "title": {
     "en": "Runbook template",
     "es-419": "Plantilla de manual de operaciones",
     "fr-CA": "Modèle de guide d’exploitation",
     "sr-Cyrl": "Шаблон оперативног приручника"
    },
    "body": {
     "en": "Service:\n\n## Symptoms\n\n- What the alert or the user sees\n\n## Checks\n\n- [ ] Dashboards and logs to look at\n- [ ] Recent changes\n\n## Fix\n\n1. Steps that restore the service\n\n## Escalation\n\n- Who to call, and when",
     "es-419": "Servicio:\n\n## Síntomas\n\n- Qué ve la alerta o el usuario\n\n## Comprobaciones\n\n- [ ] Paneles y registros que revisar\n- [ ] Cambios recientes\n\n## Solución\n\n1. Pasos que restablecen el servicio\n\n## Escalamiento\n\n- A quién llamar y cuándo",
     "fr-CA": "Service :\n\n## Symptômes\n\n- Ce que voit l’alerte ou l’utilisateur\n\n## Vérifications\n\n- [ ] Tableaux de bord et journaux à consulter\n- [ ] Changements récents\n\n## Correctif\n\n1. Étapes qui rétablissent le service\n\n## Escalade\n\n- Qui appeler, et quand",
     "sr-Cyrl": "Сервис:\n\n## Симптоми\n\n- Шта види упозорење или корисник\n\n## Провере\n\n- [ ] Контролне табле и логови за преглед\n- [ ] Недавне измене\n\n## Решење\n\n1. Кораци који враћају сервис\n\n## Ескалација\n\n- Кога позвати и када"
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
    },
    "body": {
     "en": "An item is done when every line below holds.\n\n## Checklist\n\n- [ ] The acceptance criteria are met\n- [ ] The code is reviewed and merged\n- [ ] Tests are written and pass\n- [ ] The documentation is updated\n- [ ] The change is released or ready to release",
     "es-419": "Un elemento está terminado cuando se cumple cada línea.\n\n## Lista de verificación\n\n- [ ] Se cumplen los criterios de aceptación\n- [ ] El código está revisado y fusionado\n- [ ] Las pruebas están escritas y pasan\n- [ ] La documentación está actualizada\n- [ ] El cambio está publicado o listo para publicar",
     "fr-CA": "Un élément est terminé quand chaque ligne est remplie.\n\n## Liste de vérification\n\n- [ ] Les critères d’acceptation sont remplis\n- [ ] Le code est révisé et fusionné\n- [ ] Les tests sont écrits et réussissent\n- [ ] La documentation est à jour\n- [ ] Le changement est publié ou prêt à l’être",
     "sr-Cyrl": "Ставка је завршена када важи сваки ред испод.\n\n## Контролна листа\n\n- [ ] Критеријуми прихватања су испуњени\n- [ ] Код је прегледан и спојен\n- [ ] Тестови су написани и пролазе\n- [ ] Документација је ажурирана\n- [ ] Измена је објављена или спремна за објаву"
    }
   },
   {
    "system_key": "release_process",
    "title": {
     "en": "Release process",
     "es-419": "Proceso de publicación",
     "fr-CA": "Processus de publication",
     "sr-Cyrl": "Процес издавања"
    },
    "body": {
     "en": "## Before the release\n\n- [ ] Freeze the scope of the release\n- [ ] Run the full test suite\n- [ ] Write the release notes\n\n## Release day\n\n- [ ] Tag the version\n- [ ] Deploy and watch the error rates\n- [ ] Announce the release\n\n## After the release\n\n- Note what to improve next time",
     "es-419": "## Antes de la publicación\n\n- [ ] Congelar el alcance de la versión\n- [ ] Ejecutar todas las pruebas\n- [ ] Escribir las notas de la versión\n\n## Día de la publicación\n\n- [ ] Etiquetar la versión\n- [ ] Desplegar y vigilar la tasa de errores\n- [ ] Anunciar la versión\n\n## Después de la publicación\n\n- Anotar qué mejorar la próxima vez",
     "fr-CA": "## Avant la publication\n\n- [ ] Figer le contenu de la version\n- [ ] Lancer tous les tests\n- [ ] Rédiger les notes de version\n\n## Jour de la publication\n\n- [ ] Étiqueter la version\n- [ ] Déployer et surveiller le taux d’erreurs\n- [ ] Annoncer la version\n\n## Après la publication\n\n- Noter ce qu’on peut améliorer la prochaine fois",
     "sr-Cyrl": "## Пре објаве\n\n- [ ] Замрзнути обим издања\n- [ ] Покренути све тестове\n- [ ] Написати белешке о издању\n\n## Дан објаве\n\n- [ ] Означити верзију\n- [ ] Објавити и пратити стопу грешака\n- [ ] Најавити издање\n\n## После објаве\n\n- Записати шта следећи пут побољшати"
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
    },
    "body": {
     "en": "An item is done when every line below holds.\n\n## Checklist\n\n- [ ] The acceptance criteria are met\n- [ ] The code is reviewed and merged\n- [ ] Tests are written and pass\n- [ ] The documentation is updated\n- [ ] The change is released or ready to release",
     "es-419": "Un elemento está terminado cuando se cumple cada línea.\n\n## Lista de verificación\n\n- [ ] Se cumplen los criterios de aceptación\n- [ ] El código está revisado y fusionado\n- [ ] Las pruebas están escritas y pasan\n- [ ] La documentación está actualizada\n- [ ] El cambio está publicado o listo para publicar",
     "fr-CA": "Un élément est terminé quand chaque ligne est remplie.\n\n## Liste de vérification\n\n- [ ] Les critères d’acceptation sont remplis\n- [ ] Le code est révisé et fusionné\n- [ ] Les tests sont écrits et réussissent\n- [ ] La documentation est à jour\n- [ ] Le changement est publié ou prêt à l’être",
     "sr-Cyrl": "Ставка је завршена када важи сваки ред испод.\n\n## Контролна листа\n\n- [ ] Критеријуми прихватања су испуњени\n- [ ] Код је прегледан и спојен\n- [ ] Тестови су написани и пролазе\n- [ ] Документација је ажурирана\n- [ ] Измена је објављена или спремна за објаву"
    }
   },
   {
    "system_key": "release_process",
    "title": {
     "en": "Release process",
     "es-419": "Proceso de publicación",
     "fr-CA": "Processus de publication",
     "sr-Cyrl": "Процес издавања"
    },
    "body": {
     "en": "## Before the release\n\n- [ ] Freeze the scope of the release\n- [ ] Run the full test suite\n- [ ] Write the release notes\n\n## Release day\n\n- [ ] Tag the version\n- [ ] Deploy and watch the error rates\n- [ ] Announce the release\n\n## After the release\n\n- Note what to improve next time",
     "es-419": "## Antes de la publicación\n\n- [ ] Congelar el alcance de la versión\n- [ ] Ejecutar todas las pruebas\n- [ ] Escribir las notas de la versión\n\n## Día de la publicación\n\n- [ ] Etiquetar la versión\n- [ ] Desplegar y vigilar la tasa de errores\n- [ ] Anunciar la versión\n\n## Después de la publicación\n\n- Anotar qué mejorar la próxima vez",
     "fr-CA": "## Avant la publication\n\n- [ ] Figer le contenu de la version\n- [ ] Lancer tous les tests\n- [ ] Rédiger les notes de version\n\n## Jour de la publication\n\n- [ ] Étiqueter la version\n- [ ] Déployer et surveiller le taux d’erreurs\n- [ ] Annoncer la version\n\n## Après la publication\n\n- Noter ce qu’on peut améliorer la prochaine fois",
     "sr-Cyrl": "## Пре објаве\n\n- [ ] Замрзнути обим издања\n- [ ] Покренути све тестове\n- [ ] Написати белешке о издању\n\n## Дан објаве\n\n- [ ] Означити верзију\n- [ ] Објавити и пратити стопу грешака\n- [ ] Најавити издање\n\n## После објаве\n\n- Записати шта следећи пут побољшати"
    }
   },
   {
    "system_key": "sprint_retrospective",
    "title": {
     "en": "Sprint retrospective template",
     "es-419": "Plantilla de retrospectiva del sprint",
     "fr-CA": "Modèle de rétrospective de sprint",
     "sr-Cyrl": "Шаблон ретроспективе спринта"
    },
    "body": {
     "en": "Sprint:\n\n## What went well\n\n- Add a point\n\n## What could be better\n\n- Add a point\n\n## Actions\n\n- [ ] Action, owner, due date",
     "es-419": "Sprint:\n\n## Qué salió bien\n\n- Agrega un punto\n\n## Qué se puede mejorar\n\n- Agrega un punto\n\n## Acciones\n\n- [ ] Acción, responsable, fecha límite",
     "fr-CA": "Sprint :\n\n## Ce qui a bien fonctionné\n\n- Ajoutez un point\n\n## Ce qui pourrait être mieux\n\n- Ajoutez un point\n\n## Actions\n\n- [ ] Action, responsable, échéance",
     "sr-Cyrl": "Спринт:\n\n## Шта је ишло добро\n\n- Додајте тачку\n\n## Шта може боље\n\n- Додајте тачку\n\n## Акције\n\n- [ ] Акција, одговорна особа, рок"
    }
   }
  ]
 }
}
)json";
}

}  // namespace vantery::projects
